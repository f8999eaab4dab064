export function cyclesOf(
  edges: Map<string, { target: string | null }[]>,
): string[][];
