// The built-in demo guide: the seed that onboarding hands to the back end, and the tips read
// back from an image's metadata.
import type { DemoSeedInput } from "../../ipc/bindings";

/** The demo image's fixed id; the back end's constant of the same name holds the same text. */
export const DEMO_SEED_ID = "5eed5eed-0000-4000-8000-7175696c6e6b";
export const DEMO_ORIGINAL_NAME = "Welcome to QuillNook.png";
export const DEMO_SUBJECT_TYPE = "TYPOGRAPHY_LOGO";
const DEMO_ANALYSIS_MODEL = "gemini-1.5-flash";
const DEMO_ANALYZED_AT = "2026-10-25T00:00:00.000Z";

export const DEMO_NOTE_IDS = ["basket", "persona", "insights", "templates"] as const;
export type DemoNoteId = (typeof DEMO_NOTE_IDS)[number];

/**
 * The demo picture's analysis, chunk by chunk. The tag texts are also the keys of the built-in
 * translations of the demo tags, so they must not change.
 */
export const DEMO_CHUNK_TAGS: readonly { category: string; tags: readonly string[] }[] = [
  { category: "SUBJECT", tags: ["welcome banner", "app wordmark", "logo mark", "headline text", "feature badges"] },
  { category: "STYLE_MEDIUM", tags: ["flat vector graphic", "dark ui banner", "soft radial glow", "faint dot grid"] },
  {
    category: "TYPEFACE_STYLE",
    tags: ["geometric sans-serif", "uppercase headline", "bold weight", "wide letter spacing", "lowercase wordmark"],
  },
  {
    category: "COLOR_PALETTE",
    tags: ["near-black background", "violet accent", "cyan accent", "amber accent", "soft white text", "muted grey subtext"],
  },
  {
    category: "LAYOUT_COMPOSITION",
    tags: ["centered layout", "16:9 landscape", "top center logo", "centered headline", "badge row", "bottom hint line"],
  },
  { category: "ICONOGRAPHY", tags: ["open box icon", "outlined pill badges", "colored dot caps", "tag motif"] },
];

/** The input of seed_demo_image; its metadata is compact JSON in a fixed member order. */
export function buildDemoSeedInput(): DemoSeedInput {
  const metadata = JSON.stringify({
    demo: true,
    model: DEMO_ANALYSIS_MODEL,
    analyzedAt: DEMO_ANALYZED_AT,
    notes: [...DEMO_NOTE_IDS],
  });
  return {
    id: DEMO_SEED_ID,
    originalName: DEMO_ORIGINAL_NAME,
    subjectType: DEMO_SUBJECT_TYPE,
    metadata,
    chunks: DEMO_CHUNK_TAGS.map(({ category, tags }) => ({ category, textEn: tags.join(", "), confidence: 1 })),
  };
}

/**
 * The tips to show for an image: all four, in their fixed order, when its metadata is an object
 * whose "demo" is the boolean true; otherwise none. The stored "notes" list is not trusted.
 */
export function readDemoNotes(metadata: string | null | undefined): DemoNoteId[] {
  if (!metadata) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(metadata);
  } catch {
    return [];
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return [];
  return (parsed as { demo?: unknown }).demo === true ? [...DEMO_NOTE_IDS] : [];
}
