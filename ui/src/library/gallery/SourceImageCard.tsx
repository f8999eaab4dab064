// One image in a library gallery: the picture (its thumbnail when usable), a hover overlay, the
// caption strip, the delete button with its dialog, and the analysis badge.
import { memo, useState, type KeyboardEvent } from "react";
import { interpolate, pluralText, useI18n, type UiTexts } from "../../i18n";
import type { SourceImage } from "../../ipc/bindings";
import { convertFileSrc } from "../../ipc/transport";
import {
  DemoBadge,
  LineIcon,
  connectionErrorText,
  markThumbnailFailed,
  thumbnailRetryCount,
  useThumbnailFailed,
  type CardViewMode,
} from "../../shell";
import { isBusyTask, useAnalysisTask, type AnalysisTask } from "../analysisQueue";
import { SUBJECT_TYPES } from "../categories";
import { isDamagedPicture } from "../damagedPicture";
import { DeleteImageDialog } from "../inspector/DeleteImageDialog";
import { useInspector } from "../inspector/inspectorState";
import { galleryEntryAspectRatio } from "../justifiedLayout";
import { useIsRecentlyAdded } from "../pendingImports";
import { subjectTypeLabel } from "../queries";
import { PICTURE_GLYPH } from "../personaIcons";
import { SubjectTypeIcon } from "../SubjectTypeIcon";

export const LARGE_FILE_PREVIEW_LIMIT = 15 * 1024 * 1024;
export const CARD_HOVER_TAG_LIMIT = 4;

export interface SourceImageCardProps {
  image: SourceImage;
  contextPersonaId?: string;
  tags?: readonly string[];
  linkedPersonaNames?: readonly string[];
  cardViewMode?: CardViewMode;
}

export function tagCountText(count: number, locale: string, t: UiTexts): string {
  if (count === 0) return t.cards.noTags;
  return pluralText(locale, count, { one: t.cards.tagsOne, other: t.cards.tagsOther });
}

/** "(18.4 MB)": bytes in mebibytes with one decimal. */
export function previewSizeText(bytes: number): string {
  return `(${(bytes / 1_048_576).toFixed(1)} MB)`;
}

// One formatter per locale: building one for every card a scroll mounts cost more than the card.
const shortDateFormats = new Map<string, Intl.DateTimeFormat>();

/** A stored UTC time as a short month and day in the user's locale; "" when unreadable. */
export function cardDateText(createdAt: string, locale?: string): string {
  const iso = createdAt.includes("T") ? createdAt : `${createdAt.replace(" ", "T")}Z`;
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  const key = locale ?? "";
  let format = shortDateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" });
    shortDateFormats.set(key, format);
  }
  return format.format(date);
}

export function subjectLabelOf(subjectType: string | null | undefined, t: UiTexts): string | null {
  return subjectType && (SUBJECT_TYPES as readonly string[]).includes(subjectType) ? subjectTypeLabel(t, subjectType)! : null;
}

/**
 * What the picture area shows: a note for a damaged picture, a placeholder for a very large file
 * without a usable thumbnail, else the thumbnail or the file.
 */
export function pictureSource(
  image: SourceImage,
  thumbnailFailed: boolean,
): { kind: "damaged" } | { kind: "placeholder" } | { kind: "picture"; path: string; isThumbnail: boolean } {
  if (isDamagedPicture(image)) return { kind: "damaged" };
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

/**
 * The card's keys: from its picture, → moves to its × and Delete asks to delete it; from the ×,
 * ← goes back. The × takes no Tab stop of its own, so Tab goes from card to card.
 */
function onCardKey(event: KeyboardEvent<HTMLElement>, askDelete: () => void): void {
  const target = event.target as HTMLElement;
  const onOpen = target.classList.contains("source-card__open");
  const onDelete = target.classList.contains("source-card__delete");
  if (!onOpen && !onDelete) return;
  if (event.key === "Delete") {
    event.preventDefault();
    askDelete();
  } else if (event.key === "ArrowRight" && onOpen) {
    event.preventDefault();
    event.currentTarget.querySelector<HTMLElement>(".source-card__delete")?.focus();
  } else if (event.key === "ArrowLeft" && onDelete) {
    event.preventDefault();
    event.currentTarget.querySelector<HTMLElement>(".source-card__open")?.focus();
  }
}

/** A failed analysis on its card: the picture's own reason, where a batch's notice only counts it. */
function AnalysisFailedBadge({ task, texts }: { task: AnalysisTask; texts: UiTexts }) {
  const reason = task.connectionError ? connectionErrorText(texts, task.connectionError) : (task.errorMessage ?? "");
  const label = interpolate(texts.cards.analysisFailed, { reason });
  return (
    <span role="img" aria-label={label} title={label} className="source-card__round source-card__analysis-failed">
      !
    </span>
  );
}

function SourceImageCardView({ image, contextPersonaId, tags, linkedPersonaNames, cardViewMode = "detailed" }: SourceImageCardProps) {
  const [hovered, setHovered] = useState(false);
  // The overlay's content is built on the first hover and then kept for its fade-out: most cards
  // a scroll mounts are never hovered, and its pills and text were most of a card's layout.
  const [overlayBuilt, setOverlayBuilt] = useState(false);
  const [deleteDialogOpen, setDeleteDialogOpen] = useState(false);
  const failed = useThumbnailFailed(image.id);
  const { openInspector } = useInspector();
  // Each card follows its own image's task and highlight, so a change to one renders one card.
  const task = useAnalysisTask(image.id);
  const analysing = isBusyTask(task);
  const recentlyAdded = useIsRecentlyAdded(image.id);

  const detailed = cardViewMode !== "minimal";
  const aspect = galleryEntryAspectRatio({ kind: "image", image, tags: null });
  const source = pictureSource(image, failed);
  const tagList = tags ?? [];
  const shownTags = tagList.slice(0, CARD_HOVER_TAG_LIMIT);
  const overflow = tagList.length - shownTags.length;
  const { locale, t } = useI18n();
  const texts = t.cards;
  const subjectLabel = subjectLabelOf(image.subjectType, t);
  const name = image.originalName || texts.untitled;
  const personaNames = linkedPersonaNames ?? [];
  const open = () =>
    openInspector({
      sourceImageId: image.id,
      imagePath: image.imageLocalPath,
      originalName: image.originalName,
      contextPersonaId,
    });

  // The card's look is in library.css: inline styles cost a style declaration per element on
  // every card a scroll mounts. Only what varies per card stays inline.
  const meta = `${cardDateText(image.createdAt, locale)} · ${tagCountText(tagList.length, locale, t)}`;
  return (
    <div
      className="source-card"
      data-image-id={image.id}
      data-hovered={hovered ? "true" : undefined}
      data-recently-added={recentlyAdded ? "true" : undefined}
      onMouseEnter={() => {
        setHovered(true);
        setOverlayBuilt(true);
      }}
      onMouseLeave={() => setHovered(false)}
      // A card reached by keyboard shows the same details as a hovered one.
      onFocus={() => setOverlayBuilt(true)}
      onKeyDown={(event) => onCardKey(event, () => setDeleteDialogOpen(true))}
    >
      {/* The picture area is the card's button: Tab reaches it, Enter and Space open it. */}
      {source.kind === "placeholder" || source.kind === "damaged" ? (
        <button
          type="button"
          className="source-card__open source-card__placeholder"
          aria-label={name}
          data-damaged={source.kind === "damaged" ? "true" : undefined}
          onClick={open}
          style={{ aspectRatio: String(aspect) }}
        >
          <LineIcon size={24}>{PICTURE_GLYPH}</LineIcon>
          <span>
            {source.kind === "damaged" ? texts.pictureDamaged : texts.previewUnavailable}
            {source.kind === "placeholder" && image.fileSizeBytes !== null && (
              <>
                <br />
                {previewSizeText(image.fileSizeBytes)}
              </>
            )}
          </span>
        </button>
      ) : (
        <button type="button" className="source-card__open" aria-label={name} onClick={open}>
          <img
            className="source-card__picture"
            src={pictureUrl(source.path, source.isThumbnail ? thumbnailRetryCount(image.id) : 0)}
            alt={image.originalName || texts.pictureAlt}
            decoding="async"
            draggable={false}
            onError={() => {
              if (source.isThumbnail) markThumbnailFailed(image.id);
            }}
            style={{ aspectRatio: String(aspect) }}
          />
        </button>
      )}

      {overlayBuilt && (
        <div className="source-card-hover-overlay" data-detailed={detailed ? "true" : undefined} aria-hidden="true">
          {detailed ? (
            <>
              <div className="source-card__personas" style={image.isDemo ? { top: 32 } : undefined}>
                <span className="source-card__pill source-card__pill--block">
                  {personaNames.length > 0 ? personaNames.join(", ") : texts.notLinked}
                </span>
              </div>
              <div className="source-card__details">
                {subjectLabel && (
                  <span className="source-card__subject">
                    <SubjectTypeIcon type={image.subjectType!} size={12} />
                    {subjectLabel}
                  </span>
                )}
                {shownTags.length > 0 && (
                  <div className="source-card__tags">
                    {shownTags.map((tag) => (
                      <span key={tag} className="source-card__pill">
                        {tag}
                      </span>
                    ))}
                    {overflow > 0 && <span className="source-card__pill">+{overflow}</span>}
                  </div>
                )}
              </div>
            </>
          ) : (
            <div className="source-card__summary">
              {!contextPersonaId && personaNames.length > 0 && (
                <span className="source-card__summary-personas">{personaNames.join(", ")}</span>
              )}
              <span className="source-card__summary-name">{name}</span>
              <span className="source-card__summary-tags">{tagCountText(tagList.length, locale, t)}</span>
            </div>
          )}
        </div>
      )}

      {image.isDemo && <DemoBadge placement="card" />}

      {analysing && (
        <span role="status" title={texts.analyzing} className="source-card__round source-card__analysing">
          <span className="spinner" style={{ width: 12, height: 12 }} />
        </span>
      )}
      {task?.status === "error" && <AnalysisFailedBadge task={task} texts={t} />}

      {/* Out of the Tab order: the card's own focus reaches it with an arrow, or deletes with Delete. */}
      <button
        type="button"
        title={texts.deleteImage}
        aria-label={texts.deleteImage}
        tabIndex={-1}
        className="source-card__round source-card__delete"
        onClick={() => setDeleteDialogOpen(true)}
      >
        ×
      </button>

      {detailed && (
        <div className="source-card-caption" onClick={open}>
          <span className="source-card-caption__name" title={name}>
            {name}
          </span>
          <span className="source-card-caption__meta" title={meta}>
            {meta}
          </span>
        </div>
      )}

      {deleteDialogOpen && (
        <DeleteImageDialog
          sourceImageId={image.id}
          imageName={name}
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
