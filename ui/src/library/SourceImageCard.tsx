// One image in a library gallery: the picture (its thumbnail when usable), a hover overlay, the
// caption strip, the delete button with its dialog, and the analysis badge.
import { memo, useState, type CSSProperties } from "react";
import type { SourceImage } from "../ipc/bindings";
import { convertFileSrc } from "../ipc/transport";
import { DemoBadge } from "../shell/onboarding/DemoGuide";
import { LineIcon } from "../shell/primitives/icons";
import { markThumbnailFailed, thumbnailRetryCount, useThumbnailFailed } from "../shell/thumbnailFailures";
import type { CardViewMode } from "../shell/appearance";
import { isBusyTask, useDecomposeQueue } from "./analysisQueue";
import { SUBJECT_TYPES } from "./categories";
import { DeleteImageDialog } from "./DeleteImageDialog";
import { useInspector } from "./inspector";
import { galleryEntryAspectRatio } from "./justifiedLayout";
import { useRecentlyAdded } from "./pendingImports";
import { SUBJECT_TYPE_LABELS } from "./queries";
import { PICTURE_GLYPH } from "./personaIcons";
import { SubjectTypeIcon } from "./SubjectTypeIcon";

export const LARGE_FILE_PREVIEW_LIMIT = 15 * 1024 * 1024;
export const CARD_HOVER_TAG_LIMIT = 4;
const CAPTION_HEIGHT = 32;

export interface SourceImageCardProps {
  image: SourceImage;
  contextPersonaId?: string;
  tags?: readonly string[];
  linkedPersonaNames?: readonly string[];
  cardViewMode?: CardViewMode;
}

export function tagCountText(count: number): string {
  if (count === 0) return "no tags yet";
  return `${count} ${count === 1 ? "tag" : "tags"}`;
}

/** "(18.4 MB)": bytes in mebibytes with one decimal. */
export function previewSizeText(bytes: number): string {
  return `(${(bytes / 1_048_576).toFixed(1)} MB)`;
}

/** A stored UTC time as a short month and day in the user's locale; "" when unreadable. */
export function cardDateText(createdAt: string, locale?: string): string {
  const iso = createdAt.includes("T") ? createdAt : `${createdAt.replace(" ", "T")}Z`;
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export function subjectLabelOf(subjectType: string | null | undefined): string | null {
  return subjectType && (SUBJECT_TYPES as readonly string[]).includes(subjectType) ? SUBJECT_TYPE_LABELS[subjectType]! : null;
}

/** What the picture area shows: a placeholder for a very large file without a usable thumbnail. */
export function pictureSource(image: SourceImage, thumbnailFailed: boolean): { kind: "placeholder" } | { kind: "picture"; path: string; isThumbnail: boolean } {
  const thumbnailUsable = Boolean(image.thumbnailLocalPath) && !thumbnailFailed;
  if (!thumbnailUsable && image.fileSizeBytes !== null && image.fileSizeBytes > LARGE_FILE_PREVIEW_LIMIT) {
    return { kind: "placeholder" };
  }
  return thumbnailUsable
    ? { kind: "picture", path: image.thumbnailLocalPath!, isThumbnail: true }
    : { kind: "picture", path: image.imageLocalPath, isThumbnail: false };
}

/** The asset URL; a thumbnail asked for again after a failure gets a query of its own. */
function pictureUrl(path: string, retry: number): string {
  const url = convertFileSrc(path);
  return retry > 0 ? `${url}?retry=${retry}` : url;
}

const pill: CSSProperties = {
  background: "rgba(0, 0, 0, 0.6)",
  color: "#ffffff",
  borderRadius: 999,
  padding: "2px 8px",
  fontSize: 10,
  maxWidth: "100%",
  overflow: "hidden",
  textOverflow: "ellipsis",
  whiteSpace: "nowrap",
};

const roundButton: CSSProperties = {
  position: "absolute",
  top: 6,
  width: 22,
  height: 22,
  borderRadius: "50%",
  background: "rgba(0, 0, 0, 0.6)",
  color: "#ffffff",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  fontSize: 14,
  lineHeight: 1,
};

function SourceImageCardView({
  image,
  contextPersonaId,
  tags,
  linkedPersonaNames,
  cardViewMode = "detailed",
}: SourceImageCardProps) {
  const [hovered, setHovered] = useState(false);
  const [deleteDialogOpen, setDeleteDialogOpen] = useState(false);
  const failed = useThumbnailFailed(image.id);
  const { openInspector } = useInspector();
  const { tasks } = useDecomposeQueue();
  const analysing = isBusyTask(tasks[image.id]);
  const recentlyAdded = useRecentlyAdded().recentlyAddedIds.has(image.id);

  const detailed = cardViewMode !== "minimal";
  const aspect = galleryEntryAspectRatio({ kind: "image", image, tags: null });
  const source = pictureSource(image, failed);
  const tagList = tags ?? [];
  const shownTags = tagList.slice(0, CARD_HOVER_TAG_LIMIT);
  const overflow = tagList.length - shownTags.length;
  const subjectLabel = subjectLabelOf(image.subjectType);
  const name = image.originalName || "Untitled";
  const personaNames = linkedPersonaNames ?? [];
  const open = () =>
    openInspector({
      sourceImageId: image.id,
      imagePath: image.imageLocalPath,
      originalName: image.originalName,
      contextPersonaId,
    });

  return (
    <div
      className="source-card"
      data-image-id={image.id}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        position: "relative",
        border: `1px solid ${hovered ? "var(--color-accent)" : "var(--color-border-default)"}`,
        transition: "border-color 0.15s, box-shadow 0.8s",
        borderRadius: "var(--radius-md)",
        overflow: "hidden",
        background: "var(--color-bg-elevated)",
        boxShadow: recentlyAdded ? "0 0 0 2px var(--color-accent), 0 0 12px rgba(var(--color-accent-rgb), 0.35)" : "none",
      }}
    >
      {source.kind === "placeholder" ? (
        <button
          type="button"
          onClick={open}
          style={{
            width: "100%",
            aspectRatio: String(aspect),
            display: "flex",
            flexDirection: "column",
            alignItems: "center",
            justifyContent: "center",
            gap: 6,
            background: "var(--color-bg-section)",
            color: "var(--color-text-secondary)",
            fontSize: "var(--font-size-caption)",
            textAlign: "center",
          }}
        >
          <LineIcon size={24}>
            {PICTURE_GLYPH}
          </LineIcon>
          <span>
            Preview unavailable
            {image.fileSizeBytes !== null && (
              <>
                <br />
                {previewSizeText(image.fileSizeBytes)}
              </>
            )}
          </span>
        </button>
      ) : (
        <img
          src={pictureUrl(source.path, source.isThumbnail ? thumbnailRetryCount(image.id) : 0)}
          alt={image.originalName || "reference"}
          decoding="async"
          draggable={false}
          onClick={open}
          onError={() => {
            if (source.isThumbnail) markThumbnailFailed(image.id);
          }}
          style={{
            display: "block",
            width: "100%",
            aspectRatio: String(aspect),
            objectFit: "cover",
            background: "var(--color-bg-elevated)",
            cursor: "pointer",
          }}
        />
      )}

      <div
        className="source-card-hover-overlay"
        aria-hidden="true"
        style={{
          position: "absolute",
          inset: detailed ? `0 0 ${CAPTION_HEIGHT}px 0` : 0,
          pointerEvents: "none",
          opacity: hovered ? 1 : 0,
          transition: "opacity 0.18s",
          background: "linear-gradient(to top, rgba(0,0,0,0.55), rgba(0,0,0,0) 55%)",
        }}
      >
        {detailed ? (
          <>
            <div style={{ position: "absolute", left: 6, top: image.isDemo ? 32 : 6, right: 64 }}>
              <span style={{ ...pill, display: "inline-block" }}>
                {personaNames.length > 0 ? personaNames.join(", ") : "Not linked to any persona"}
              </span>
            </div>
            <div style={{ position: "absolute", left: 8, right: 8, bottom: 8, display: "flex", flexDirection: "column", gap: 4 }}>
              {subjectLabel && (
                <span style={{ display: "inline-flex", alignItems: "center", gap: 4, color: "#ffffff", fontSize: 11 }}>
                  <SubjectTypeIcon type={image.subjectType!} size={12} />
                  {subjectLabel}
                </span>
              )}
              {shownTags.length > 0 && (
                <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
                  {shownTags.map((tag) => (
                    <span key={tag} style={pill}>
                      {tag}
                    </span>
                  ))}
                  {overflow > 0 && <span style={pill}>+{overflow}</span>}
                </div>
              )}
            </div>
          </>
        ) : (
          <div
            style={{
              position: "absolute",
              left: 8,
              right: 8,
              bottom: 8,
              display: "flex",
              flexDirection: "column",
              alignItems: "center",
              color: "#ffffff",
              textAlign: "center",
              gap: 2,
            }}
          >
            {!contextPersonaId && personaNames.length > 0 && <span style={{ fontSize: 9 }}>{personaNames.join(", ")}</span>}
            <span style={{ fontSize: 12, fontWeight: 600 }}>{name}</span>
            <span style={{ fontSize: 10 }}>{tagCountText(tagList.length)}</span>
          </div>
        )}
      </div>

      {image.isDemo && <DemoBadge placement="card" />}

      {analysing && (
        <span role="status" title="Analyzing in the background" style={{ ...roundButton, right: 34 }}>
          <span className="spinner" style={{ width: 12, height: 12 }} />
        </span>
      )}

      <button
        type="button"
        title="Delete image"
        aria-label="Delete image"
        onClick={() => setDeleteDialogOpen(true)}
        style={{
          ...roundButton,
          right: 6,
          opacity: hovered ? 1 : 0,
          pointerEvents: hovered ? "auto" : "none",
          transition: "opacity 0.18s",
        }}
      >
        ×
      </button>

      {detailed && (
        <div
          className="source-card-caption"
          onClick={open}
          style={{
            height: CAPTION_HEIGHT,
            display: "flex",
            alignItems: "center",
            gap: 8,
            padding: "0 8px",
            cursor: "pointer",
            fontSize: "var(--font-size-caption)",
          }}
        >
          <span
            style={{
              flex: "1 1 auto",
              minWidth: 0,
              overflow: "hidden",
              textOverflow: "ellipsis",
              whiteSpace: "nowrap",
              fontFamily: "var(--font-family-mono)",
            }}
          >
            {name}
          </span>
          <span
            style={{
              maxWidth: "55%",
              overflow: "hidden",
              textOverflow: "ellipsis",
              whiteSpace: "nowrap",
              color: "var(--color-text-tertiary)",
            }}
          >
            {`${cardDateText(image.createdAt)} · ${tagCountText(tagList.length)}`}
          </span>
        </div>
      )}

      {deleteDialogOpen && (
        <DeleteImageDialog
          sourceImageId={image.id}
          isDemo={image.isDemo}
          contextPersonaId={contextPersonaId}
          onCancel={() => setDeleteDialogOpen(false)}
          onDone={() => setDeleteDialogOpen(false)}
        />
      )}
    </div>
  );
}

export const SourceImageCard = memo(SourceImageCardView);
