// What the root mounts of tag translation.
export { TagTranslationProvider } from "./engine/TagTranslationProvider";
