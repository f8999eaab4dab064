/** A small "i" that shows its text while hovered or focused. */
export function InfoTip({ text }: { text: string }) {
  return (
    <span className="info-tooltip">
      <span className="info-tooltip-icon" tabIndex={0} role="img" aria-label={text}>
        i
      </span>
      <span className="info-tooltip-bubble" aria-hidden="true">
        {text}
      </span>
    </span>
  );
}
