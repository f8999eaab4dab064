import type { PromptChunk } from "../../ipc";

/** A stored chunk of the image "img" with the given id, category and text. */
export const storedChunk = (id: string, category: string, textEn: string): PromptChunk => ({
  id,
  sourceImageId: "img",
  category,
  textEn,
  confidence: 1,
  createdAt: "",
  localUpdatedAt: "",
  isDeleted: false,
});
