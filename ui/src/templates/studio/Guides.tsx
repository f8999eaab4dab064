// The vertical guide lines that mark each tree level to the left of a row.
import { INDENT_PX } from "./listRows";

export function Guides({ depth }: { depth: number }) {
  return (
    <>
      {Array.from({ length: depth }, (_, level) => (
        <span key={level} className="template-row-guide" style={{ left: 14 + level * INDENT_PX }} />
      ))}
    </>
  );
}
