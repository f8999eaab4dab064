import type { CSSProperties, ReactNode } from "react";

export interface LabeledFieldProps {
  label: ReactNode;
  labelAside?: ReactNode;
  children?: ReactNode;
  caption?: ReactNode;
  style?: CSSProperties;
}

/** A settings field: a caption-sized label row, the control, an optional caption. */
export function LabeledField({ label, labelAside, children, caption, style }: LabeledFieldProps) {
  return (
    <div style={{ marginBottom: "var(--space-3)", ...style }}>
      <div
        style={{
          display: "flex",
          alignItems: "center",
          justifyContent: "space-between",
          marginBottom: "var(--space-1)",
        }}
      >
        <label
          style={{
            display: "block",
            fontSize: "var(--font-size-caption)",
            fontWeight: "var(--font-weight-caption)",
            color: "var(--color-text-secondary)",
          }}
        >
          {label}
        </label>
        {labelAside}
      </div>
      {children}
      {caption !== undefined && (
        <div
          style={{
            marginTop: "var(--space-2)",
            fontSize: "var(--font-size-caption)",
            color: "var(--color-text-tertiary)",
          }}
        >
          {caption}
        </div>
      )}
    </div>
  );
}

export function SettingsCard({ children }: { children?: ReactNode }) {
  return (
    <div
      style={{
        border: "1px solid var(--color-border-default)",
        borderRadius: "var(--radius-md)",
        background: "var(--color-bg-elevated)",
        padding: "var(--space-3)",
        marginBottom: "var(--space-3)",
      }}
    >
      {children}
    </div>
  );
}

export interface SettingRowProps {
  title: ReactNode;
  caption?: ReactNode;
  control?: ReactNode;
  children?: ReactNode;
}

export function SettingRow({ title, caption, control, children }: SettingRowProps) {
  return (
    <div className="setting-row">
      <div className="setting-row-text">
        <div className="setting-row-title">{title}</div>
        {caption !== undefined && <div className="setting-row-caption">{caption}</div>}
        {children}
      </div>
      <div className="setting-row-control">{control}</div>
    </div>
  );
}
