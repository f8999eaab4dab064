import { useState } from "react";
import { interpolate, useT } from "../../i18n";
import type { ConnectionErrorKind } from "../../shell";
import { isAutoModelSetting, isCloudProvider, type CloudProviderId } from "./providerKinds";
import { useCloudModelSetting, useSetCloudModelSetting } from "./queries";

// Failures that the Auto chain would have survived by moving to another model.
const AUTO_SURVIVES: ReadonlySet<string> = new Set(["overloaded", "allModelsBusy", "modelRetired", "noQuota", "dailyQuota"]);

/** Offers to unpin a cloud provider's model after a failure that Auto would have ridden out. */
export function PinnedModelTip({ provider, kind }: { provider: string; kind: ConnectionErrorKind | "other" | undefined }) {
  if (!isCloudProvider(provider)) return null;
  return <CloudPinnedModelTip provider={provider} kind={kind} />;
}

function CloudPinnedModelTip({ provider, kind }: { provider: CloudProviderId; kind: string | undefined }) {
  const texts = useT().aiProviders.geminiModel;
  const model = useCloudModelSetting(provider).data;
  const setModel = useSetCloudModelSetting(provider);
  const [switched, setSwitched] = useState(false);
  if (switched) return <p role="status">{texts.switchedToAuto}</p>;
  if (!kind || !AUTO_SURVIVES.has(kind) || isAutoModelSetting(model)) return null;
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
      <p>{interpolate(texts.pinnedTip, { model: model ?? "" })}</p>
      <button
        type="button"
        className="icon-button"
        disabled={setModel.isPending}
        style={{ alignSelf: "flex-start" }}
        onClick={() => setModel.mutate("auto", { onSuccess: () => setSwitched(true) })}
      >
        {texts.switchToAuto}
      </button>
    </div>
  );
}
