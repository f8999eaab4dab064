import { useRef, useState } from "react";
import { useT } from "../../i18n";
import { convertFileSrc } from "../../ipc/transport";
import { APP_SETTINGS, DemoBadge, DemoTips, VirtualScrollbar, useAppSetting } from "../../shell";
import { useFilterState } from "../filterState";
import { formatStoredDate } from "../format";
import { useSourceImage } from "../queries";
import { ChunkPanel } from "./ChunkPanel";
import { DeleteImageDialog } from "./DeleteImageDialog";
import { ImageZoomViewer } from "./ImageZoomViewer";
import type { InspectorTarget } from "./inspectorState";
import { NameEditor } from "./NameEditor";
import { PersonaLinkSection } from "./PersonaLinkSection";
import { sectionHeading } from "./sectionHeading";
import { SubjectTypeSection } from "./SubjectTypeSection";

export interface InspectorContentProps extends Omit<InspectorTarget, "contextPersonaId"> {
  contextPersonaId?: string;
  onClose: () => void;
}

export function InspectorContent({ sourceImageId, imagePath, originalName, contextPersonaId, onClose }: InspectorContentProps) {
  const rightRef = useRef<HTMLDivElement | null>(null);
  const t = useT();
  const image = useSourceImage(sourceImageId).data ?? null;
  const [deleteOpen, setDeleteOpen] = useState(false);
  const { toggleTag } = useFilterState();
  const provider = useAppSetting(APP_SETTINGS.visionProvider).data;

  return (
    <>
      <div
        style={{ width: "45%", display: "flex", flexDirection: "column", padding: "var(--space-4)", gap: "var(--space-2)", minWidth: 0 }}
      >
        <ImageZoomViewer src={convertFileSrc(imagePath)} alt={t.cards.pictureAlt} resetKey={sourceImageId} />
        {image && (
          <div style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>
            {formatStoredDate(image.createdAt)}
          </div>
        )}
        {image?.isDemo && <DemoBadge placement="inline" />}
        <NameEditor sourceImageId={sourceImageId} originalName={originalName} />
      </div>
      <div style={{ position: "relative", flex: 1, minWidth: 0 }}>
        <div
          ref={rightRef}
          style={{
            height: "100%",
            overflowY: "auto",
            padding: "var(--space-4)",
            paddingTop: 48,
            display: "flex",
            flexDirection: "column",
            gap: "var(--space-4)",
          }}
        >
          <SubjectTypeSection sourceImageId={sourceImageId} subjectType={image?.subjectType ?? null} />
          <PersonaLinkSection sourceImageId={sourceImageId} />
          <section>
            <h3 style={sectionHeading}>{t.inspector.decompose}</h3>
            <ChunkPanel
              key={sourceImageId}
              sourceImageId={sourceImageId}
              imagePath={imagePath}
              provider={provider || "gemini"}
              onTagClick={toggleTag}
            />
          </section>
          <DemoTips metadata={image?.metadata} />
          <hr style={{ border: 0, borderTop: "1px solid var(--color-border-default)", width: "100%" }} />
          <div>
            <button
              type="button"
              className="icon-button"
              title={t.inspector.deleteImage}
              aria-label={t.inspector.deleteImage}
              style={{ color: "var(--color-danger)", padding: "6px 10px" }}
              onClick={() => setDeleteOpen(true)}
            >
              <svg
                width="16"
                height="16"
                viewBox="0 0 24 24"
                fill="none"
                stroke="currentColor"
                strokeWidth="1.5"
                strokeLinecap="round"
                aria-hidden="true"
              >
                <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
              </svg>
            </button>
          </div>
        </div>
        <VirtualScrollbar targetRef={rightRef} />
      </div>
      {deleteOpen && (
        <DeleteImageDialog
          sourceImageId={sourceImageId}
          imageName={image?.originalName || "Untitled"}
          isDemo={image?.isDemo ?? false}
          contextPersonaId={contextPersonaId}
          onCancel={() => setDeleteOpen(false)}
          onDone={onClose}
        />
      )}
    </>
  );
}
