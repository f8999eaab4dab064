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

// English label and the key of its text in the language tables, by upper-case category.
const CATEGORY_LABELS: Record<string, { label: string; key: CategoryLabelKey }> = {
  SUBJECT: { label: "Subject", key: "subject" },
  FACIAL_FEATURES: { label: "Facial Features", key: "facialFeatures" },
  HAIR_STYLE: { label: "Hair Style", key: "hairStyle" },
  SKIN_MAKEUP: { label: "Skin & Makeup", key: "skinMakeup" },
  ATTIRE_DETAILS: { label: "Attire & Details", key: "attireDetails" },
  ACTION_POSE: { label: "Action & Pose", key: "actionPose" },
  ENVIRONMENT: { label: "Environment", key: "environment" },
  LIGHTING_COLOR: { label: "Lighting & Palette", key: "lightingColor" },
  STYLE_MEDIUM: { label: "Style & Medium", key: "styleMedium" },
  CUSTOM: { label: "Custom", key: "custom" },
  RENDER_STYLE: { label: "Render Style", key: "renderStyle" },
  MATERIAL_TEXTURE: { label: "Material & Texture", key: "materialTexture" },
  COMPOSITION: { label: "Composition", key: "composition" },
  TYPEFACE_STYLE: { label: "Typeface Style", key: "typefaceStyle" },
  COLOR_PALETTE: { label: "Color Palette", key: "colorPalette" },
  LAYOUT_COMPOSITION: { label: "Layout Composition", key: "layoutComposition" },
  ICONOGRAPHY: { label: "Iconography", key: "iconography" },
  ARCHITECTURAL_STYLE: { label: "Architectural Style", key: "architecturalStyle" },
};

/** The English label of a category; an unknown one shows as written. */
export function categoryLabel(category: string): string {
  return CATEGORY_LABELS[category.trim().toUpperCase()]?.label ?? category;
}

export interface CategoryLabel {
  english: string;
  /** The label in the interface language, when it is not English and differs from the English one. */
  localized: string | null;
}

/** Gives a function that names a category in English and, where different, in the interface language. */
export function useCategoryLabel(): (category: string) => CategoryLabel {
  const { locale, t } = useI18n();
  return (category) => {
    const entry = CATEGORY_LABELS[category.trim().toUpperCase()];
    if (!entry) return { english: category, localized: null };
    const localized = t.categories[entry.key];
    return {
      english: entry.label,
      localized: locale !== "en" && localized.toLowerCase() !== entry.label.toLowerCase() ? localized : null,
    };
  };
}

/** The kebab-case name whose --cat-…-bg/fg/border variables colour a category's chips. */
export function categoryColorName(category: string | null | undefined): string {
  return (category ?? "").trim().toLowerCase().replace(/_/g, "-");
}
