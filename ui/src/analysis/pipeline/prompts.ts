// The instruction texts of the two analyses. They are the program's words to the model and are
// fixed to the character: the golden files next to this module pin them.
import { encodeBase64 } from "../../ipc/transport";
import { ANALYSIS_CATEGORY_KEYS, SUBJECT_TYPES } from "../../library/categories";
import { targetLanguageName } from "../../translation/languages";
import { CATEGORY_GATES, CATEGORY_PROMPT_LINES, type AnalysisCategoryKey } from "./categoryPrompts";

export const TAG_DENSITY_PRESETS = {
  compact: "core subject, medium, silhouette, dominant colors only — skip micro-detail",
  standard: "full geometry, materials, hardware, individual sub-parts, lighting — natural depth, no padding",
  exhaustive:
    "microscopic: every seam, stitch, screw, rivet, joint, edge coating; material-specific reflections, specular highlights, refraction, micro-shadows",
} as const;

export type TagDensity = keyof typeof TAG_DENSITY_PRESETS;

export function normalizeTagDensity(value: string | null | undefined): TagDensity {
  return value === "compact" || value === "exhaustive" ? value : "standard";
}

export const DEEPEN_MIN_TAGS = 5;
export const DEEPEN_MAX_TAGS = 10;

const SUBJECT_TYPE_DESCRIPTIONS: Readonly<Record<(typeof SUBJECT_TYPES)[number], string>> = {
  PHOTO_PERSON: "real photo, human",
  ANIME_PERSON: "illustrated/stylized character",
  ANIMAL_CREATURE: "animal/creature",
  OBJECT_PRODUCT: "standalone object/merch",
  SCENERY_ARCH: "landscape/architecture",
  DIGITAL_3D: "3D render/CGI/sculpt",
  TYPOGRAPHY_LOGO: "logo/wordmark/graphic design",
};

const ONE_PROPERTY_RULE = "- 1 visual property per tag. Never merge/summarize multiple cues into one vague tag.";
const NO_HYPE_RULE = "- No hype words (masterpiece/beautiful/high quality) — verifiable facts only.";

function packingInstruction(includeTranslations: boolean, appLanguage: string): string {
  return includeTranslations
    ? `Also translate each en_phrase to ${targetLanguageName(appLanguage)}. Pack as "en_phrase|translation".`
    : 'Pack as "en_phrase" only — no "|" segment.';
}

export interface DecomposePromptOptions {
  includeTranslations: boolean;
  appLanguage: string;
  density: TagDensity;
  /** The lower-case keys in scope, in key order. */
  scope: readonly AnalysisCategoryKey[];
  /** Forbid placeholder words outright: local and custom models tend to write them. */
  placeholderRule: boolean;
}

export function isFullScope(scope: readonly string[]): boolean {
  return ANALYSIS_CATEGORY_KEYS.every((key) => scope.includes(key));
}

export function buildDecomposePrompt(options: DecomposePromptOptions): string {
  const { scope } = options;
  const n = scope.length;
  const subjectTypes = SUBJECT_TYPES.map((type) => `${type}(${SUBJECT_TYPE_DESCRIPTIONS[type]})`).join(", ");
  const lines = [
    "Reverse-engineer this reference image into diffusion-model prompt tags with forensic precision (Flux.1/Midjourney v6/SDXL). Output atomic tokens, never sentences.",
    "",
    `subject_type: exactly one of ${subjectTypes}.`,
    "",
    `tags: ${n} fixed keys below, always present — array is [] if not applicable, never omit a key:`,
    scope.join(", "),
  ];
  if (!isFullScope(scope)) lines.push(`Only these ${n} keys exist in this response — describe nothing outside them.`);
  lines.push("");
  const gateLines = CATEGORY_GATES.flatMap((gate) => {
    const keys = gate.keys.filter((key) => scope.includes(key));
    return keys.length ? [`${keys.join(gate.separator)}: ${gate.subjectTypes} only`] : [];
  });
  if (gateLines.length) lines.push("Gate (else []):", ...gateLines, "");
  lines.push(
    "Each array entry: one packed string, no JSON object, no sentence — 1-4 words, lowercase, comma-style token. Format instruction at the end of this prompt.",
    "",
    "Rules:",
    ONE_PROPERTY_RULE,
    "- Decompose sub-parts, not just the whole: individual components, fasteners, joints, seams, panels. Capture each material's own optical behavior — reflections, gloss/specular highlights, shadows, transparency/refraction — not just its color.",
    NO_HYPE_RULE,
  );
  if (options.placeholderRule) {
    lines.push('- Nothing for a key in this image → []. Never fill it with "none", "n/a", "no text", "nothing" or any other placeholder.');
  }
  lines.push(`- Depth: ${TAG_DENSITY_PRESETS[options.density]}`, "", "Per-key content:");
  for (const key of scope) lines.push(`${key}: ${CATEGORY_PROMPT_LINES[key]}`);
  lines.push("", packingInstruction(options.includeTranslations, options.appLanguage));
  return lines.join("\n");
}

export const DECOMPOSE_USER_TEXT = "Decompose this reference image into the structured prompt categories.";

export interface VisionImagePart {
  type: "image";
  /** The picture in base64: encoded here by the engine, not byte by byte in the model client. */
  image: string;
  mediaType: string;
}

export interface VisionUserMessage {
  role: "user";
  content: [{ type: "text"; text: string }, VisionImagePart];
}

function userMessage(text: string, image: Uint8Array, mediaType: string): VisionUserMessage {
  return {
    role: "user",
    content: [
      { type: "text", text },
      { type: "image", image: encodeBase64(image), mediaType },
    ],
  };
}

export function buildDecomposeMessages(image: Uint8Array, mediaType: string): VisionUserMessage[] {
  return [userMessage(DECOMPOSE_USER_TEXT, image, mediaType)];
}

export interface DeepenPromptOptions {
  category: AnalysisCategoryKey;
  existingTags: readonly string[];
  includeTranslations: boolean;
  targetLanguage: string;
}

export function buildDeepenPrompt(options: DeepenPromptOptions): string {
  const k = options.category;
  const gate = CATEGORY_GATES.find((rule) => rule.keys.includes(k));
  const lines = [
    `Deepen ONE category of a reference image that was already analyzed: ${k} — ${CATEGORY_PROMPT_LINES[k]}.`,
    "",
    `Look at this one aspect only and add ${DEEPEN_MIN_TAGS}-${DEEPEN_MAX_TAGS} NEW atomic prompt tags that are more specific and more detailed than the existing ones. Fewer is fine when the image truly shows nothing more; never invent.`,
    "",
    `Existing ${k} tags — do not repeat, reword or merge them:`,
    options.existingTags.length ? options.existingTags.join(", ") : "(none yet)",
    "",
    "Rules:",
    ONE_PROPERTY_RULE,
    "- Go finer than the existing tags: sub-parts, materials, each material's own optical behavior (reflections, gloss/specular highlights, shadows, transparency/refraction), exact shapes and colors — whatever this category covers.",
    NO_HYPE_RULE,
    "- Each array entry: one packed string, no JSON object, no sentence — 1-4 words, lowercase.",
  ];
  if (gate) lines.push(`- ${k} only applies to ${gate.subjectTypes} images; return [] for any other kind of image.`);
  lines.push("", `Output: tags = [${k} entries only].`, "", packingInstruction(options.includeTranslations, options.targetLanguage));
  return lines.join("\n");
}

export function deepenUserMessage(category: AnalysisCategoryKey): string {
  return `Deepen the ${category} category of this image: add ${DEEPEN_MIN_TAGS}-${DEEPEN_MAX_TAGS} new, more specific atomic tags.`;
}

export function buildDeepenMessages(category: AnalysisCategoryKey, image: Uint8Array, mediaType: string): VisionUserMessage[] {
  return [userMessage(deepenUserMessage(category), image, mediaType)];
}
