// The first-run welcome: the language choice with the two ways in, then the error-report
// consent. Answering the consent marks onboarding as done; no failure here is shown to the user.
import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useSetErrorReportingConsent } from "../errors/errorReportingConsent";
import { AI_PROVIDERS_TARGET, START_VIEW, useAppNavigation } from "../navigation";
import { markOnboardingComplete, prepareOnboarding } from "./onboarding";
import { ErrorReportingConsentModal } from "./ErrorReportingConsentModal";
import { WelcomeModal } from "./WelcomeModal";

type Step = "none" | "welcome" | "consent";
type Path = "explore" | "api-key";

/** Mounted once beside the views; draws nothing unless this start needs the welcome. */
export function OnboardingFlow() {
  const queryClient = useQueryClient();
  const { setView, goToSettings } = useAppNavigation();
  const setConsent = useSetErrorReportingConsent();
  const [step, setStep] = useState<Step>("none");
  const [path, setPath] = useState<Path>("explore");

  useEffect(() => {
    let live = true;
    prepareOnboarding(queryClient).then(
      (decision) => {
        if (live && decision === "show") setStep("welcome");
      },
      (error: unknown) => console.error("prepareOnboarding failed", error),
    );
    return () => {
      live = false;
    };
  }, [queryClient]);

  const choose = (chosen: Path) => () => {
    setPath(chosen);
    setStep("consent");
  };

  const answer = async (allowed: boolean) => {
    try {
      await setConsent.mutateAsync(allowed);
      await markOnboardingComplete();
    } catch (error) {
      // The flag stays unwritten, so the welcome comes back at the next start.
      console.error("saving the error-reporting choice failed", error);
    }
    setStep("none");
    if (path === "api-key") goToSettings(AI_PROVIDERS_TARGET);
    else setView(START_VIEW);
  };

  if (step === "welcome") return <WelcomeModal onSetUpApiKey={choose("api-key")} onExplore={choose("explore")} />;
  if (step === "consent")
    return <ErrorReportingConsentModal onAnswer={(allowed) => void answer(allowed)} isSaving={setConsent.isPending} />;
  return null;
}
