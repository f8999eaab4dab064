// The small glyph drawn beside each subject type's label on filter chips, cards and the inspector.
import { LineIcon } from "../shell";

const GLYPHS: Record<string, React.ReactNode> = {
  PHOTO_PERSON: (
    <>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 20a8 8 0 0 1 16 0" />
    </>
  ),
  ANIME_PERSON: (
    <>
      <circle cx="12" cy="10" r="6" />
      <path d="M9 10h.01M15 10h.01M9.5 13.5c1.5 1 3.5 1 5 0M6 20l2-3M18 20l-2-3" />
    </>
  ),
  ANIMAL_CREATURE: (
    <>
      <circle cx="7" cy="8" r="2" />
      <circle cx="17" cy="8" r="2" />
      <circle cx="4.5" cy="13" r="1.7" />
      <circle cx="19.5" cy="13" r="1.7" />
      <path d="M12 12c-3 0-5 3.5-5 6a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2c0-2.5-2-6-5-6z" />
    </>
  ),
  OBJECT_PRODUCT: (
    <>
      <path d="M12 3l8 4.5v9L12 21l-8-4.5v-9z" />
      <path d="M4 7.5l8 4.5 8-4.5M12 12v9" />
    </>
  ),
  SCENERY_ARCH: <path d="M2 20l7-11 4 6 3-4 6 9z" />,
  DIGITAL_3D: (
    <>
      <ellipse cx="12" cy="12" rx="9" ry="4" />
      <ellipse cx="12" cy="12" rx="4" ry="9" />
    </>
  ),
  TYPOGRAPHY_LOGO: <path d="M5 5h14M12 5v14M9 19h6" />,
  UNCLASSIFIED: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7M12 17h.01" />
    </>
  ),
  ALL: (
    <>
      <rect x="3" y="8" width="13" height="13" rx="2" />
      <path d="M8 5h11a2 2 0 0 1 2 2v11" />
      <path d="M11 2h8" />
    </>
  ),
};

/** "ALL" draws the layered glyph of the filter row's "All" chip. */
export function SubjectTypeIcon({ type, size = 14 }: { type: string; size?: number }) {
  return <LineIcon size={size}>{Object.hasOwn(GLYPHS, type) ? GLYPHS[type] : GLYPHS.UNCLASSIFIED}</LineIcon>;
}
