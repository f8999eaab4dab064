import { useState } from "react";
import { interpolate, useT } from "../../i18n";
import { Modal, failureMessage, useToastActions } from "../../shell";
import { providerName, type ProviderId } from "../providers/providerKinds";
import { useDeleteApiKey, useHasApiKey } from "../providers/queries";
import "./aiSettings.css";

/** Removes the chosen provider's saved key after a confirmation; the local server has none. */
export function ClearApiKeySection({ provider }: { provider: ProviderId }) {
  const t = useT();
  const texts = t.aiProviders.clearKey;
  const keyless = provider === "ollama";
  const hasKey = useHasApiKey(provider, { enabled: !keyless }).data === true && !keyless;
  const remove = useDeleteApiKey(provider);
  const { showToast } = useToastActions();
  const [confirming, setConfirming] = useState(false);
  const label = providerName(provider, t);

  const confirm = () => {
    setConfirming(false);
    remove.mutate(undefined, {
      onSuccess: () => showToast(texts.cleared, "success"),
      onError: (error) => showToast(failureMessage(t, error), "error"),
    });
  };

  return (
    <div className="ai-danger-card">
      <div>
        <h3>{texts.title}</h3>
        <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>
          {interpolate(texts.description, { provider: label })}
        </p>
      </div>
      <button
        type="button"
        className="ai-button"
        data-tone="danger"
        style={{ flexShrink: 0, opacity: hasKey ? undefined : 0.5 }}
        disabled={!hasKey || remove.isPending}
        onClick={() => setConfirming(true)}
      >
        {remove.isPending ? texts.clearing : texts.button}
      </button>
      {confirming && (
        <Modal
          title={interpolate(texts.confirmTitle, { provider: label })}
          width={420}
          onCancel={() => setConfirming(false)}
          footer={
            <>
              <button type="button" className="ai-button" autoFocus onClick={() => setConfirming(false)}>
                {texts.confirmCancel}
              </button>
              <button type="button" className="ai-button" data-tone="danger" onClick={confirm}>
                {texts.confirmDelete}
              </button>
            </>
          }
        >
          <p style={{ lineHeight: 1.5 }}>{interpolate(texts.confirmBody, { provider: label })}</p>
        </Modal>
      )}
    </div>
  );
}
