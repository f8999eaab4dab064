// What the start-up found damaged in the library and mended, told once: pictures that had lost
// their rows (kept where they are) and a text search index built again. The back end answers it
// once, so a page loaded again later has nothing more to tell.
import { useEffect, useRef, useState } from "react";
import { interpolateNodes, pluralText, useI18n } from "../i18n";
import { commands } from "../ipc/client";
import type { StartupRepairs } from "../ipc/bindings";
import { Modal } from "./primitives/Modal";
import { secondaryButton } from "./settings/generalStyles";

export function StartupRepairsNotice() {
  const { locale, t } = useI18n();
  const texts = t.libraryRepair;
  const [repairs, setRepairs] = useState<StartupRepairs | null>(null);
  // The development build mounts effects twice: the answer is given once, so it is asked once.
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    commands
      .takeStartupRepairs()
      .then(setRepairs)
      .catch((error: unknown) => console.error("takeStartupRepairs failed", error));
  }, []);

  if (repairs === null || (repairs.keptPictures === 0 && !repairs.textIndexRebuilt)) return null;
  const close = () => setRepairs(null);
  return (
    <Modal
      title={texts.title}
      width={480}
      onCancel={close}
      footer={
        <div style={{ display: "flex", justifyContent: "flex-end" }}>
          <button type="button" style={secondaryButton} onClick={close}>
            {texts.close}
          </button>
        </div>
      }
    >
      {repairs.keptPictures > 0 && (
        <p style={{ marginBottom: "var(--space-2)", overflowWrap: "anywhere" }}>
          {interpolateNodes(pluralText(locale, repairs.keptPictures, { one: texts.keptPicturesOne, other: texts.keptPicturesOther }), {
            folder: <code>{repairs.picturesFolder}</code>,
          })}
        </p>
      )}
      {repairs.textIndexRebuilt && <p>{texts.textIndexRebuilt}</p>}
    </Modal>
  );
}
