// The persona icon presets: ids the back end stores and their line glyphs; their names are in
// the text tables.
import type { ReactNode } from "react";
import type { UiTexts } from "../i18n";
import { LineIcon } from "../shell";

export interface PersonaIconPreset {
  id: string;
  glyph: ReactNode;
}

/** A framed landscape: the "image" persona icon, and the picture placeholders of the library. */
export const PICTURE_GLYPH = (
  <>
    <rect x="3" y="4" width="18" height="16" rx="2" />
    <circle cx="9" cy="9.5" r="1.8" />
    <path d="M3 17l5-4.5 4 3.5 3-2.5 6 5" />
  </>
);

export const PERSONA_ICON_PRESETS: readonly PersonaIconPreset[] = [
  {
    id: "user",
    glyph: (
      <>
        <circle cx="12" cy="8" r="4" />
        <path d="M4 20a8 8 0 0 1 16 0" />
      </>
    ),
  },
  {
    id: "users",
    glyph: (
      <>
        <circle cx="9" cy="8" r="3.5" />
        <path d="M2.5 20a6.5 6.5 0 0 1 13 0" />
        <path d="M15.5 4.8a3.5 3.5 0 0 1 0 6.4" />
        <path d="M18 14a6.5 6.5 0 0 1 3.5 6" />
      </>
    ),
  },
  {
    id: "sparkles",
    glyph: (
      <>
        <path d="M10 3l1.8 5.2L17 10l-5.2 1.8L10 17l-1.8-5.2L3 10l5.2-1.8z" />
        <path d="M18 14l.8 2.2L21 17l-2.2.8L18 20l-.8-2.2L15 17l2.2-.8z" />
      </>
    ),
  },
  {
    id: "cube",
    glyph: (
      <>
        <path d="M12 3l8 4.5v9L12 21l-8-4.5v-9z" />
        <path d="M4 7.5l8 4.5 8-4.5" />
        <path d="M12 12v9" />
      </>
    ),
  },
  {
    id: "palette",
    glyph: (
      <>
        <path d="M12 3a9 9 0 1 0 0 18c1.5 0 2-1 2-2s-1-1.5-1-2.5 1-1.5 2-1.5h2a4 4 0 0 0 4-4c0-4.4-4-8-9-8z" />
        <circle cx="7.5" cy="11" r="1" />
        <circle cx="10" cy="7" r="1" />
        <circle cx="15" cy="7.5" r="1" />
      </>
    ),
  },
  {
    id: "image",
    glyph: PICTURE_GLYPH,
  },
  {
    id: "camera",
    glyph: (
      <>
        <path d="M4 8h3l2-3h6l2 3h3a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V9a1 1 0 0 1 1-1z" />
        <circle cx="12" cy="13" r="3.5" />
      </>
    ),
  },
  {
    id: "mountain",
    glyph: (
      <>
        <path d="M2 20l7-11 4 6 3-4 6 9z" />
        <circle cx="17" cy="6" r="2" />
      </>
    ),
  },
  {
    id: "sun",
    glyph: (
      <>
        <circle cx="12" cy="12" r="4" />
        <path d="M12 2v2.5M12 19.5V22M2 12h2.5M19.5 12H22M4.9 4.9l1.8 1.8M17.3 17.3l1.8 1.8M4.9 19.1l1.8-1.8M17.3 6.7l1.8-1.8" />
      </>
    ),
  },
  {
    id: "compass",
    glyph: (
      <>
        <circle cx="12" cy="12" r="9" />
        <path d="M15.5 8.5l-2 5-5 2 2-5z" />
      </>
    ),
  },
  {
    id: "type",
    glyph: <path d="M5 5h14M12 5v14M9 19h6" />,
  },
  {
    id: "brush",
    glyph: (
      <>
        <path d="M20 4l-9 9" />
        <path d="M11 13c-2-1-4.5 0-5 2.5-.3 1.5-1 2.5-3 3.5 3 1 7 .5 8.5-2 .8-1.4.5-3-.5-4z" />
      </>
    ),
  },
  {
    id: "tag",
    glyph: (
      <>
        <path d="M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z" />
        <circle cx="8" cy="8" r="1.5" />
      </>
    ),
  },
  {
    id: "folder",
    glyph: <path d="M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z" />,
  },
];

/** A preset's name in the interface language. */
export function personaIconLabel(t: UiTexts, preset: PersonaIconPreset): string {
  const names: Readonly<Record<string, string>> = t.personaScreens.icons;
  return Object.hasOwn(names, preset.id) ? names[preset.id]! : preset.id;
}

/** The preset of an id; any id this build does not know draws as the first, Person. */
export function personaIconFor(icon: string | null | undefined): PersonaIconPreset {
  return PERSONA_ICON_PRESETS.find((preset) => preset.id === icon) ?? PERSONA_ICON_PRESETS[0]!;
}

export function randomPersonaIcon(random: () => number = Math.random): string {
  const count = PERSONA_ICON_PRESETS.length;
  return PERSONA_ICON_PRESETS[Math.min(count - 1, Math.floor(random() * count))]!.id;
}

export function PersonaIcon({ icon, size = 16 }: { icon?: string | null; size?: number }) {
  return <LineIcon size={size}>{personaIconFor(icon).glyph}</LineIcon>;
}
