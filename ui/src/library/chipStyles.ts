// The second texts inside chips: a chip's count and the translation under its tag. They are
// small (10 to 11 px), so they keep the chip's own colour at full strength and stay readable on
// every chip in both themes: what sets them apart is their face and size, never a fade.
export const chipCountStyle = { fontFamily: "var(--font-family-mono)" } as const;
export const chipBadgeStyle = { fontFamily: "var(--font-family-mono)" } as const;
export const chipTranslationStyle = { fontSize: 10 } as const;
