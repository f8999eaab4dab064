// What the prompts say about each analysis key, and which subject types each gated key is for.
import { ANALYSIS_CATEGORY_KEYS } from "../../library/categories";

export type AnalysisCategoryKey = (typeof ANALYSIS_CATEGORY_KEYS)[number];

/** Each key's line in the prompt's per-key block. */
export const CATEGORY_PROMPT_LINES: Readonly<Record<AnalysisCategoryKey, string>> = {
  subject: 'core identity first (e.g. "1woman", "ceramic vase"), then 2-4 geometry/silhouette/scale tags',
  facial_features: "eye/nose/lip/brow shape and structure",
  hair_style: "hair color, length, texture, styling",
  skin_makeup: "skin tone/quality and any visible makeup",
  style_medium: 'medium + capture technique (e.g. "product photography", "octane render", "anime cel")',
  action_pose: "pose/limb/gaze (living subject) or angle/arrangement/perspective (object, layout)",
  attire_details:
    "garment/material/hardware + individual fasteners/seams/joints/buttons (person); surface finish, hardware, individual screws/rivets/panel joints, material reflectivity (matte/glossy/metallic), transparency/refraction, manufacturing marks, printed graphics (object, 3D); stroke/kerning/border (typography)",
  environment: "backdrop, floor, surrounding, negative space",
  lighting_color:
    "light direction/diffusion/shadow per surface; material-specific reflections, specular highlights, refraction through transparent/translucent parts; dominant/secondary/accent palette",
  render_style: 'render engine/technique/stylization (e.g. "pbr realistic render", "low-poly stylized")',
  material_texture: "surface materials + shaders (3D); scene materials/surfaces/textures (architecture)",
  composition: "camera angle + framing (3D); perspective + framing (architecture)",
  typeface_style: "font style, weight, character",
  color_palette: "color scheme used",
  layout_composition: "text/icon element arrangement",
  iconography: "symbol/icon elements + style",
  architectural_style: "architectural/landscape descriptors",
};

export interface CategoryGate {
  keys: readonly AnalysisCategoryKey[];
  separator: string;
  subjectTypes: string;
}

/** Keys the prompt allows only for some subject types, in the prompt's order. */
export const CATEGORY_GATES: readonly CategoryGate[] = [
  { keys: ["facial_features", "hair_style", "skin_makeup"], separator: "/", subjectTypes: "PHOTO_PERSON, ANIME_PERSON" },
  { keys: ["render_style"], separator: ", ", subjectTypes: "DIGITAL_3D" },
  { keys: ["material_texture", "composition"], separator: ", ", subjectTypes: "DIGITAL_3D, SCENERY_ARCH" },
  { keys: ["typeface_style", "color_palette", "layout_composition", "iconography"], separator: ", ", subjectTypes: "TYPOGRAPHY_LOGO" },
  { keys: ["architectural_style"], separator: ", ", subjectTypes: "SCENERY_ARCH" },
];

export function isAnalysisCategoryKey(value: string): value is AnalysisCategoryKey {
  return (ANALYSIS_CATEGORY_KEYS as readonly string[]).includes(value);
}

/** The lower-case key of a chunk's category, or null for CUSTOM, EXPRESSION and unknown ones. */
export function analysisCategoryKey(category: string | null | undefined): AnalysisCategoryKey | null {
  const key = (category ?? "").trim().toLowerCase();
  return isAnalysisCategoryKey(key) ? key : null;
}
