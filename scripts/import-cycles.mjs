// Every cycle of an import graph, each as the chain that closes it (first node repeated at the
// end). Shared by the page's boundary test (files of ui/src) and the back end's layer check
// (folders of src/), so both read a cycle the same way.

/**
 * @param {Map<string, { target: string | null }[]>} edges each node's imports; a null target is
 *   an import that names nothing found
 * @returns {string[][]}
 */
export function cyclesOf(edges) {
  const cycles = [];
  const done = new Set();
  const path = [];
  const onPath = new Set();
  const visit = (node) => {
    path.push(node);
    onPath.add(node);
    for (const { target } of edges.get(node) ?? []) {
      if (target === null || done.has(target)) continue;
      if (onPath.has(target))
        cycles.push([...path.slice(path.indexOf(target)), target]);
      else visit(target);
    }
    path.pop();
    onPath.delete(node);
    done.add(node);
  };
  for (const node of edges.keys()) if (!done.has(node)) visit(node);
  return cycles;
}
