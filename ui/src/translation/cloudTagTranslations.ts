// Translations a cloud analysis returned with its tags, stored as "cloud" rows.
import { saveCloudTranslations } from "../analysis/pipeline/cloudTranslations";

/** Stores the pairs for the added tags that pass the script check, first pair per tag; never throws. */
export async function saveCloudTagTranslations(
  tags: readonly string[],
  pairs: readonly (readonly [english: string, translated: string])[] | null | undefined,
  language: string,
): Promise<void> {
  if (!pairs?.length) return;
  await saveCloudTranslations(
    tags,
    pairs.map(([en, ko]) => ({ en, ko })),
    language,
  );
}
