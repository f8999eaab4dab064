// Usage by provider and model, with each row's estimated cost.
import type { ModelUsageBreakdown } from "../../ipc";
import { formatUsd } from "../formats";
import { priceModelUsage } from "../pricing";
import type { UsageFormat } from "./useUsageFormat";

export function ModelUsageTable({ rows, format }: { rows: readonly ModelUsageBreakdown[]; format: UsageFormat }) {
  const { texts, number } = format;
  const priced = rows.map((row) => ({ row, price: priceModelUsage(row) }));
  const anyApproximate = priced.some(({ price }) => price.kind === "priced" && price.approximate);
  return (
    <section aria-label={texts.models.title}>
      <h3 className="usage-section-title">{texts.models.title}</h3>
      <table className="usage-table">
        <thead>
          <tr>
            <th>{texts.models.model}</th>
            <th className="usage-number">{texts.models.calls}</th>
            <th className="usage-number">{texts.models.tokens}</th>
            <th className="usage-number">{texts.models.cost}</th>
          </tr>
        </thead>
        <tbody>
          {priced.map(({ row, price }) => (
            <tr key={JSON.stringify([row.provider, row.modelName])}>
              <td>
                <div className="usage-text">{row.modelName}</div>
                <div className="usage-sub usage-text">{format.provider(row.provider)}</div>
              </td>
              <td className="usage-number">{number(row.totalCalls)}</td>
              <td className="usage-number">{number(row.totalTokens)}</td>
              <td className="usage-number">
                {price.kind === "free" && formatUsd(0)}
                {price.kind === "priced" && (
                  <>
                    {`≈ ${formatUsd(price.usd)}`}
                    {price.approximate && <span title={texts.models.approximateNote}>*</span>}
                  </>
                )}
                {price.kind === "unpriced" && (
                  <>
                    <div>—</div>
                    <span className="usage-badge">{texts.models.unpriced}</span>
                  </>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {anyApproximate && <p className="usage-caption" style={{ marginTop: "var(--space-2)" }}>{`* ${texts.models.approximateNote}`}</p>}
    </section>
  );
}
