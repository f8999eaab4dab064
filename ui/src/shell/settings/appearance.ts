// The four appearance settings of this device: stored as app settings, mirrored in local
// storage so the page paints right before the bridge answers, and reconciled once the
// stored values arrive.
import { useEffect, useState } from "react";
import type { UiTexts } from "../../i18n";
import { APP_SETTINGS, useAppSetting, useSetAppSetting } from "./appSettings";

export type Theme = "light" | "dark";
export type AccentName = Exclude<keyof UiTexts["appearance"]["accentColor"], "label">;
export type TagColorMode = "color" | "mono";
export type CardViewMode = "minimal" | "detailed";

export interface AccentPreset {
  id: string;
  /** Its name's key in the accent colour texts. */
  name: AccentName;
  hex: string;
  rgb: string;
  light: string;
  /** A deeper shade that carries white text, and reads as text on the light theme's surfaces. */
  solid: string;
}

/** Swatch order; the first is also the fallback. The page's first-paint script holds the same table. */
export const ACCENT_PRESETS: readonly AccentPreset[] = [
  { id: "purple", name: "purple", hex: "#8B5CF6", rgb: "139, 92, 246", light: "#A78BFA", solid: "#6D28D9" },
  { id: "ocean-blue", name: "oceanBlue", hex: "#3B82F6", rgb: "59, 130, 246", light: "#60A5FA", solid: "#1D4ED8" },
  { id: "emerald", name: "emerald", hex: "#10B981", rgb: "16, 185, 129", light: "#34D399", solid: "#047857" },
  { id: "amber", name: "amber", hex: "#F59E0B", rgb: "245, 158, 11", light: "#FBBF24", solid: "#92400E" },
  { id: "rose", name: "rose", hex: "#F43F5E", rgb: "244, 63, 94", light: "#FB7185", solid: "#BE123C" },
];

export const DEFAULT_ACCENT = ACCENT_PRESETS[0]!.id;

/** App-setting key, local-storage mirror key. */
export const APPEARANCE_KEYS = {
  theme: { setting: APP_SETTINGS.theme, mirror: "theme" },
  accent: { setting: APP_SETTINGS.accentColor, mirror: "accentColor" },
  tagColors: { setting: APP_SETTINGS.tagColorMode, mirror: "tagColorMode" },
  cardView: { setting: APP_SETTINGS.cardViewMode, mirror: "cardViewMode" },
} as const;

type AppearanceKey = (typeof APPEARANCE_KEYS)[keyof typeof APPEARANCE_KEYS];

export function normalizeAccentColor(value: unknown): string {
  return typeof value === "string" && value !== "" && ACCENT_PRESETS.some((preset) => preset.id === value) ? value : DEFAULT_ACCENT;
}

export function getAccentPreset(id: unknown): AccentPreset {
  return ACCENT_PRESETS.find((preset) => preset.id === id) ?? ACCENT_PRESETS[0]!;
}

export function normalizeTagColorMode(value: unknown): TagColorMode {
  return value === "mono" ? "mono" : "color";
}

export function normalizeCardViewMode(value: unknown): CardViewMode {
  return value === "minimal" || value === "detailed" ? value : "detailed";
}

export function isTheme(value: unknown): value is Theme {
  return value === "light" || value === "dark";
}

const root = () => document.documentElement;

export function applyAccentColor(id: string): void {
  const preset = getAccentPreset(id);
  const style = root().style;
  style.setProperty("--color-accent", preset.hex);
  style.setProperty("--color-accent-rgb", preset.rgb);
  style.setProperty("--color-accent-light", preset.light);
  style.setProperty("--color-accent-solid", preset.solid);
}

/** Mirrors are a convenience for the next first paint: a storage that refuses is ignored. */
function writeMirror(key: AppearanceKey, value: string): void {
  try {
    window.localStorage.setItem(key.mirror, value);
  } catch {
    // The next start paints from the defaults and reconciles.
  }
}

function readMirror(key: AppearanceKey): string | null {
  try {
    return window.localStorage.getItem(key.mirror);
  } catch {
    return null;
  }
}

// --- reading ---------------------------------------------------------------------------

function useSetting(key: AppearanceKey) {
  return useAppSetting(key.setting);
}

export const useThemeSetting = () => useSetting(APPEARANCE_KEYS.theme);
export const useAccentColorSetting = () => useSetting(APPEARANCE_KEYS.accent);
export const useTagColorModeSetting = () => useSetting(APPEARANCE_KEYS.tagColors);
export const useCardViewModeSetting = () => useSetting(APPEARANCE_KEYS.cardView);

// --- changing --------------------------------------------------------------------------

/** A write of one setting; `applied` runs only once the back end has stored the value. */
function useSettingChange<T extends string>(key: AppearanceKey, applied: (value: T) => void) {
  return useSetAppSetting<T>(key.setting, {
    onStored: (value) => {
      writeMirror(key, value);
      applied(value);
    },
  });
}

export function useSetThemeSetting() {
  return useSettingChange<Theme>(APPEARANCE_KEYS.theme, (theme) => root().setAttribute("data-theme", theme));
}

export function useSetAccentColorSetting() {
  return useSettingChange<string>(APPEARANCE_KEYS.accent, applyAccentColor);
}

export function useSetCardViewModeSetting() {
  return useSettingChange<CardViewMode>(APPEARANCE_KEYS.cardView, () => {});
}

function showTagColorMode(mode: TagColorMode): void {
  root().setAttribute("data-tag-colors", mode);
  writeMirror(APPEARANCE_KEYS.tagColors, mode);
}

/** Shown at once; set back when the write fails. */
export function useSetTagColorModeSetting() {
  return useSetAppSetting<TagColorMode, { previous: TagColorMode }>(APPEARANCE_KEYS.tagColors.setting, {
    onMutate: (mode) => {
      const previous = normalizeTagColorMode(root().getAttribute("data-tag-colors"));
      showTagColorMode(mode);
      return { previous };
    },
    onFailed: (_mode, context) => {
      if (context) showTagColorMode(context.previous);
    },
    rereadAfterFailure: true,
  });
}

// --- reconciling the first paint with the stored values --------------------------------

export function useApplyThemeSetting(): void {
  const { data, isSuccess } = useThemeSetting();
  useEffect(() => {
    if (!isSuccess || !isTheme(data)) return;
    root().setAttribute("data-theme", data);
    writeMirror(APPEARANCE_KEYS.theme, data);
  }, [data, isSuccess]);
}

export function useApplyAccentColorSetting(): void {
  const { data, isSuccess } = useAccentColorSetting();
  useEffect(() => {
    if (!isSuccess || typeof data !== "string" || data === "") return;
    const id = normalizeAccentColor(data);
    applyAccentColor(id);
    writeMirror(APPEARANCE_KEYS.accent, id);
  }, [data, isSuccess]);
}

/** Unlike theme and accent, a setting never written means colour. */
export function useApplyTagColorModeSetting(): void {
  const { data, isSuccess } = useTagColorModeSetting();
  useEffect(() => {
    if (!isSuccess) return;
    showTagColorMode(normalizeTagColorMode(data));
  }, [data, isSuccess]);
}

/** The gallery's card style: the mirror at first render, the stored value once it arrives. */
export function useCardViewMode(): CardViewMode {
  const [mode, setMode] = useState<CardViewMode>(() => normalizeCardViewMode(readMirror(APPEARANCE_KEYS.cardView)));
  const { data, isSuccess } = useCardViewModeSetting();
  useEffect(() => {
    if (!isSuccess) return;
    const next = normalizeCardViewMode(data);
    setMode(next);
    writeMirror(APPEARANCE_KEYS.cardView, next);
  }, [data, isSuccess]);
  return mode;
}
