import { RunPanel } from "../RunPanel";
import type { ProviderCard } from "./useProviderCard";

/** The run's progress with its pause, resume and stop. */
export function CardRunPanel({ card }: { card: ProviderCard }) {
  const { api, provider, label, snapshot, cancel } = card;
  return (
    <RunPanel
      snapshot={snapshot}
      provider={label}
      onPause={() => api.registry.pause(provider)}
      onResume={() => api.registry.resume(provider)}
      onStop={() => cancel.mutate()}
    />
  );
}
