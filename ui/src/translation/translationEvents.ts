// The signal that translations changed outside this window's own work (a sync pulled rows).
const listeners = new Set<() => void>();

export function onTranslationsChanged(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notifyTranslationsChanged(): void {
  for (const listener of [...listeners]) listener();
}
