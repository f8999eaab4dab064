// The analysis categories as the library screens show them: keys, the persona editor's groups,
// the subject types, and each category's label in English and in the interface language.
import { useI18n, type UiTexts } from "../i18n";

/** The seventeen analysis keys, in key order. */
export const ANALYSIS_CATEGORY_KEYS = [
  "subject",
  "facial_features",
  "hair_style",
  "skin_makeup",
  "style_medium",
  "action_pose",
  "attire_details",
  "environment",
  "lighting_color",
  "render_style",
  "material_texture",
  "composition",
  "typeface_style",
  "color_palette",
  "layout_composition",
  "iconography",
  "architectural_style",
] as const;

/** The same keys upper-cased: the categories chunks store. */
export const CATEGORY_IDS: readonly string[] = ANALYSIS_CATEGORY_KEYS.map((key) => key.toUpperCase());

export const ALWAYS_ANALYZED_CATEGORIES: readonly string[] = ["SUBJECT"];

export type CategoryScopeGroupId = "core" | "person" | "render3d" | "typography" | "scenery";

export const CATEGORY_SCOPE_GROUPS: readonly { id: CategoryScopeGroupId; categories: readonly string[] }[] = [
  { id: "core", categories: ["SUBJECT", "STYLE_MEDIUM", "ACTION_POSE", "ATTIRE_DETAILS", "ENVIRONMENT", "LIGHTING_COLOR"] },
  { id: "person", categories: ["FACIAL_FEATURES", "HAIR_STYLE", "SKIN_MAKEUP"] },
  { id: "render3d", categories: ["RENDER_STYLE", "MATERIAL_TEXTURE", "COMPOSITION"] },
  { id: "typography", categories: ["TYPEFACE_STYLE", "COLOR_PALETTE", "LAYOUT_COMPOSITION", "ICONOGRAPHY"] },
  { id: "scenery", categories: ["ARCHITECTURAL_STYLE"] },
];

export const SUBJECT_TYPES = [
  "PHOTO_PERSON",
  "ANIME_PERSON",
  "ANIMAL_CREATURE",
  "OBJECT_PRODUCT",
  "SCENERY_ARCH",
  "DIGITAL_3D",
  "TYPOGRAPHY_LOGO",
] as const;

/**
 * The lower-case keys a persona's scope analyses: null, an empty list or a list naming no
 * category means all of them; otherwise the named keys and the subject, in key order.
 */
export function resolveCategoryScope(targetCategories: readonly string[] | null | undefined): string[] {
  const all = [...ANALYSIS_CATEGORY_KEYS] as string[];
  if (!targetCategories || targetCategories.length === 0) return all;
  const named = new Set(targetCategories.map((entry) => entry.trim().toUpperCase()));
  if (!CATEGORY_IDS.some((id) => named.has(id))) return all;
  return all.filter((key) => key === "subject" || named.has(key.toUpperCase()));
}

type CategoryLabelKey = keyof UiTexts["categories"];

interface CategoryDisplay {
  label?: string;
  key?: CategoryLabelKey;
  tier: 1 | 2 | 3 | 4 | 5;
  /** The category has its own --cat-<kebab>-bg/fg/border set. */
  colored?: true;
}

// Display metadata by upper-case category, in display order. EXPRESSION and CUSTOM are display
// entries only: no analysis produces them (CUSTOM is what the user adds by hand).
export const CATEGORY_METADATA: Readonly<Record<string, CategoryDisplay>> = {
  SUBJECT: { label: "Subject", key: "subject", tier: 1, colored: true },
  FACIAL_FEATURES: { label: "Facial Features", key: "facialFeatures", tier: 2 },
  HAIR_STYLE: { label: "Hair Style", key: "hairStyle", tier: 2 },
  SKIN_MAKEUP: { label: "Skin & Makeup", key: "skinMakeup", tier: 2 },
  ATTIRE_DETAILS: { label: "Attire & Details", key: "attireDetails", tier: 2, colored: true },
  ACTION_POSE: { label: "Action & Pose", key: "actionPose", tier: 3, colored: true },
  EXPRESSION: { tier: 3 },
  ENVIRONMENT: { label: "Environment", key: "environment", tier: 4, colored: true },
  LIGHTING_COLOR: { label: "Lighting & Palette", key: "lightingColor", tier: 4, colored: true },
  STYLE_MEDIUM: { label: "Style & Medium", key: "styleMedium", tier: 5, colored: true },
  CUSTOM: { label: "Custom", key: "custom", tier: 5, colored: true },
  RENDER_STYLE: { label: "Render Style", key: "renderStyle", tier: 5 },
  MATERIAL_TEXTURE: { label: "Material & Texture", key: "materialTexture", tier: 5 },
  COMPOSITION: { label: "Composition", key: "composition", tier: 5 },
  TYPEFACE_STYLE: { label: "Typeface Style", key: "typefaceStyle", tier: 5 },
  COLOR_PALETTE: { label: "Color Palette", key: "colorPalette", tier: 5 },
  LAYOUT_COMPOSITION: { label: "Layout Composition", key: "layoutComposition", tier: 5 },
  ICONOGRAPHY: { label: "Iconography", key: "iconography", tier: 5 },
  ARCHITECTURAL_STYLE: { label: "Architectural Style", key: "architecturalStyle", tier: 5 },
};

const metadataOf = (category: string): CategoryDisplay | undefined =>
  Object.hasOwn(CATEGORY_METADATA, category) ? CATEGORY_METADATA[category] : undefined;

/** Sort tier of a category (1 first); empty or unknown categories sort last. */
export function categoryPriorityTier(category: string | null | undefined): number {
  if (!category) return 5;
  return metadataOf(category.trim().toUpperCase())?.tier ?? 5;
}

/** The English label of a category. Empty means a hand-made chunk; a category without a label shows as written. */
export function categoryLabel(category: string | null | undefined): string {
  return category ? (metadataOf(category)?.label ?? category) : "Custom";
}

/** The compact label of a category in the interface language; a category without one shows as written. */
export function categoryShortLabel(category: string | null | undefined, texts: Pick<UiTexts, "categoryShortLabels">): string {
  const key = category ? metadataOf(category)?.key : "custom";
  return key ? texts.categoryShortLabels[key] : (category as string);
}

export interface CategoryLabel {
  english: string;
  /** The label in the interface language, when it is not English and differs from the English one. */
  localized: string | null;
}

export function localizedCategoryLabel(
  category: string | null | undefined,
  texts: Pick<UiTexts, "categories">,
  locale: string,
): CategoryLabel {
  const english = categoryLabel(category);
  if (locale === "en") return { english, localized: null };
  const key = category ? metadataOf(category)?.key : "custom";
  const localized = key ? texts.categories[key] : undefined;
  const differs = localized !== undefined && localized.trim().toLowerCase() !== english.trim().toLowerCase();
  return { english, localized: differs && localized.trim() !== "" ? localized : null };
}

/** "English · translated", or the English label alone. */
export function formatCategoryLabel({ english, localized }: CategoryLabel): string {
  return localized ? `${english} \u00b7 ${localized}` : english;
}

/** Gives a function that names a category in English and, where different, in the interface language. */
export function useCategoryLabel(): (category: string | null | undefined) => CategoryLabel {
  const { locale, t } = useI18n();
  return (category) => localizedCategoryLabel(category, t, locale);
}

/** The kebab-case name whose --cat-…-bg/fg/border variables colour a category's chips. */
export function categoryColorName(category: string | null | undefined): string {
  return (category ?? "").trim().toLowerCase().replace(/_/g, "-");
}

export interface TagColorSet {
  background: string;
  color: string;
  border: string;
}

/** The hue of a category without a set of its own: a 32-bit wrapping rolling hash of its text. */
export function generatedCategoryHue(category: string): number {
  let hash = 0;
  for (let index = 0; index < category.length; index++) hash = (Math.imul(hash, 31) + category.charCodeAt(index)) | 0;
  return Math.abs(hash) % 360;
}

const setOf = (name: string): TagColorSet => ({
  background: `var(--cat-${name}-bg)`,
  color: `var(--cat-${name}-fg)`,
  border: `var(--cat-${name}-border)`,
});

/**
 * The chip colours of a category: its own set (exact key), a generated set for any other
 * non-empty category, and the custom set for none. The generated values sit behind
 * --tag-gen-bg/fg/border so a style sheet can override them.
 */
export function categoryTagColors(category: string | null | undefined, theme: "light" | "dark"): TagColorSet {
  if (!category) return setOf("custom");
  if (metadataOf(category)?.colored) return setOf(categoryColorName(category));
  const hue = generatedCategoryHue(category);
  const [background, color, border] =
    theme === "dark"
      ? [`hsl(${hue} 45% 58% / 0.1)`, `hsl(${hue} 28% 74%)`, `hsl(${hue} 24% 66% / 0.26)`]
      : [`hsl(${hue} 45% 96%)`, `hsl(${hue} 38% 40%)`, `hsl(${hue} 32% 55% / 0.24)`];
  return {
    background: `var(--tag-gen-bg, ${background})`,
    color: `var(--tag-gen-fg, ${color})`,
    border: `var(--tag-gen-border, ${border})`,
  };
}
