import type { ReactNode } from "react";
import { pluralText, useI18n, useT } from "../../i18n";
import {
  ACCENT_PRESETS,
  isTheme,
  normalizeAccentColor,
  normalizeCardViewMode,
  normalizeTagColorMode,
  useAccentColorSetting,
  useCardViewModeSetting,
  useSetAccentColorSetting,
  useSetCardViewModeSetting,
  useSetTagColorModeSetting,
  useSetThemeSetting,
  useTagColorModeSetting,
  useThemeSetting,
  type CardViewMode,
  type Theme,
} from "./appearance";
import { LabeledField, SettingsCard } from "../primitives/layout";

function rootAttribute(name: string): string | null {
  return document.documentElement.getAttribute(name);
}

interface Segment<T extends string> {
  value: T;
  label: string;
}

/**
 * A choice of one: a named group of buttons, the current one pressed. The current one stays
 * reachable (a screen reader hears which is chosen); pressing it again changes nothing.
 */
function SegmentedControl<T extends string>({
  segments,
  current,
  onChoose,
  groupLabel,
}: {
  segments: readonly Segment<T>[];
  current: T;
  onChoose: (value: T) => void;
  groupLabel: string;
}) {
  return (
    <div className="appearance-segmented" role="group" aria-label={groupLabel}>
      {segments.map((segment) => {
        const selected = segment.value === current;
        return (
          <button
            key={segment.value}
            type="button"
            className="appearance-segment"
            data-selected={selected ? "true" : "false"}
            aria-pressed={selected}
            onClick={() => {
              if (!selected) onChoose(segment.value);
            }}
          >
            {segment.label}
          </button>
        );
      })}
    </div>
  );
}

function AccentSwatches() {
  const names = useT().appearance.accentColor;
  const { data } = useAccentColorSetting();
  const setAccent = useSetAccentColorSetting();
  const current = normalizeAccentColor(data);
  return (
    <div style={{ display: "flex", gap: "var(--space-2)" }}>
      {ACCENT_PRESETS.map((preset) => {
        const selected = preset.id === current;
        return (
          <button
            key={preset.id}
            type="button"
            className="accent-swatch"
            title={names[preset.name]}
            aria-label={names[preset.name]}
            aria-pressed={selected}
            data-selected={selected ? "true" : "false"}
            style={{ background: preset.hex }}
            onClick={() => setAccent.mutate(preset.id)}
          >
            {selected ? "✓" : null}
          </button>
        );
      })}
    </div>
  );
}

function PreviewFrame({ clipId, children }: { clipId: string; children: ReactNode }) {
  return (
    <svg width="96" height="72" viewBox="0 0 96 72" fill="none" aria-hidden="true">
      <defs>
        <clipPath id={clipId}>
          <rect x="0.5" y="0.5" width="95" height="71" rx="8" />
        </clipPath>
      </defs>
      <g clipPath={`url(#${clipId})`}>{children}</g>
      <rect x="0.5" y="0.5" width="95" height="71" rx="8" stroke="var(--color-border-default)" />
    </svg>
  );
}

function MinimalPreview() {
  const { locale, t } = useI18n();
  return (
    <PreviewFrame clipId="appearance-preview-minimal-clip">
      <rect width="96" height="72" fill="var(--color-border-subtle)" />
      <text x="48" y="55" textAnchor="middle" fontFamily="var(--font-family-mono)" fontSize="7" fill="var(--color-text-secondary)">
        photo.jpg
      </text>
      <text x="48" y="63.5" textAnchor="middle" fontFamily="var(--font-family-mono)" fontSize="6" fill="var(--color-text-tertiary)">
        {pluralText(locale, 24, { one: t.cards.tagsOne, other: t.cards.tagsOther })}
      </text>
    </PreviewFrame>
  );
}

/** A sample date, written as the cards write theirs. */
const PREVIEW_DATE = new Date(2025, 8, 24);

function DetailedPreview() {
  const { locale, t } = useI18n();
  return (
    <PreviewFrame clipId="appearance-preview-detailed-clip">
      <rect width="96" height="50" fill="var(--color-border-subtle)" />
      <rect x="6" y="6" width="34" height="12" rx="6" fill="rgba(0, 0, 0, 0.65)" />
      <text x="23" y="14.5" textAnchor="middle" fontFamily="var(--font-family)" fontSize="6" fill="#ffffff">
        {t.frame.views.persona}
      </text>
      {[6, 27, 48].map((x) => (
        <rect key={x} x={x} y="34" width="18" height="9" rx="4.5" fill="var(--color-accent)" opacity="0.35" />
      ))}
      <rect y="50" width="96" height="22" fill="var(--color-bg-elevated)" />
      <text x="8" y="63.5" fontFamily="var(--font-family-mono)" fontSize="6.5" fill="var(--color-text-primary)">
        IMG_1234
      </text>
      <text x="88" y="63.5" textAnchor="end" fontFamily="var(--font-family-mono)" fontSize="6" fill="var(--color-text-tertiary)">
        {new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" }).format(PREVIEW_DATE)}
      </text>
      <line x1="0.5" y1="50" x2="95.5" y2="50" stroke="var(--color-border-default)" />
    </PreviewFrame>
  );
}

function CardStyleOptions() {
  const t = useT().appearance.cardStyle;
  const { data } = useCardViewModeSetting();
  const setCardView = useSetCardViewModeSetting();
  const current = normalizeCardViewMode(data);
  const options: { value: CardViewMode; title: string; hint: string; preview: ReactNode }[] = [
    { value: "minimal", title: t.minimalTitle, hint: t.minimalHint, preview: <MinimalPreview /> },
    { value: "detailed", title: t.detailedTitle, hint: t.detailedHint, preview: <DetailedPreview /> },
  ];
  return (
    <div className="appearance-card-options">
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          className="appearance-card-option"
          aria-pressed={option.value === current}
          data-selected={option.value === current ? "true" : "false"}
          onClick={() => setCardView.mutate(option.value)}
        >
          {option.preview}
          <strong title={option.title} style={{ fontSize: "var(--font-size-body)", color: "var(--color-text-primary)" }}>
            {option.title}
          </strong>
          <span style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>{option.hint}</span>
        </button>
      ))}
    </div>
  );
}

const fieldStyle = { marginBottom: 0 };

/** The Appearance section of the General page. */
export function AppearanceSettings() {
  const t = useT().appearance;
  const theme = useThemeSetting();
  const setTheme = useSetThemeSetting();
  const tagColors = useTagColorModeSetting();
  const setTagColors = useSetTagColorModeSetting();

  const rootTheme = rootAttribute("data-theme");
  const currentTheme: Theme = isTheme(theme.data) ? theme.data : isTheme(rootTheme) ? rootTheme : "dark";
  // Until the setting arrives, the page's own mode is what the user sees.
  const currentTagColors = tagColors.isSuccess
    ? normalizeTagColorMode(tagColors.data)
    : normalizeTagColorMode(rootAttribute("data-tag-colors"));

  return (
    <SettingsCard>
      <h3 style={{ marginBottom: "var(--space-3)" }}>{t.title}</h3>
      <div style={{ display: "flex", flexDirection: "column", gap: 24 }}>
        <LabeledField label={t.theme.label} style={fieldStyle}>
          <SegmentedControl<Theme>
            segments={[
              { value: "light", label: t.theme.light },
              { value: "dark", label: t.theme.dark },
            ]}
            current={currentTheme}
            onChoose={(value) => setTheme.mutate(value)}
            groupLabel={t.theme.label}
          />
        </LabeledField>
        <LabeledField label={t.accentColor.label} style={fieldStyle}>
          <AccentSwatches />
        </LabeledField>
        <LabeledField label={t.tagColors.label} caption={t.tagColors.caption} style={fieldStyle}>
          <SegmentedControl
            segments={[
              { value: "color", label: t.tagColors.color },
              { value: "mono", label: t.tagColors.mono },
            ]}
            current={currentTagColors}
            onChoose={(value) => setTagColors.mutate(value)}
            groupLabel={t.tagColors.label}
          />
        </LabeledField>
        <LabeledField label={t.cardStyle.label} style={fieldStyle}>
          <CardStyleOptions />
        </LabeledField>
      </div>
    </SettingsCard>
  );
}
