import type { UiTexts } from "../i18n";
import { createContext, useCallback, useContext, useMemo, useState, useTransition, type ReactNode } from "react";

/** The settings categories, in the order of the settings screen's list. */
export const SETTINGS_CATEGORIES = ["general", "ai-providers", "analysis-usage", "sync"] as const;
export type SettingsCategory = (typeof SETTINGS_CATEGORIES)[number];

/** The pages inside the category "ai-providers", in order. */
export const AI_SETTINGS_TABS = ["providers", "analysis", "translation", "background-translation"] as const;
export type AiSettingsTab = (typeof AI_SETTINGS_TABS)[number];

/** Where the settings screen should open. */
export interface SettingsTarget {
  category: SettingsCategory;
  /** Only meaningful with the category "ai-providers". */
  aiSubTab?: AiSettingsTab;
  /** Id of a page element to scroll into view and focus once it shows. */
  focusId?: string;
}

export type VaultFilter = "all" | "inbox";

export type AppView =
  | { name: "all-vault"; filter: VaultFilter }
  | { name: "persona-detail"; personaId: string }
  | { name: "prompt-templates" }
  | { name: "tag-insights" }
  | { name: "settings"; target?: SettingsTarget };

export type AppViewName = AppView["name"];

export const START_VIEW: AppView = { name: "all-vault", filter: "all" };

export const AI_PROVIDERS_TARGET: SettingsTarget = { category: "ai-providers", aiSubTab: "providers" };

export const TAG_TRANSLATION_LANGUAGE_TARGET: SettingsTarget = {
  category: "ai-providers",
  aiSubTab: "translation",
  focusId: "tag-translation-language",
};

export interface AppNavigationValue {
  view: AppView;
  setView: (view: AppView) => void;
  goToSettings: (target?: SettingsTarget) => void;
  /** True from a request until the requested view is on display. */
  isNavigating: boolean;
}

const AppNavigationContext = createContext<AppNavigationValue | null>(null);

export function AppNavigationProvider({ children }: { children?: ReactNode }) {
  const [view, setViewState] = useState<AppView>(START_VIEW);
  // A view change renders in a transition: the current screen stays up and
  // answers input meanwhile, and a later request supersedes a pending one.
  const [isNavigating, startTransition] = useTransition();

  const setView = useCallback((next: AppView) => {
    startTransition(() => setViewState(next));
  }, []);

  const goToSettings = useCallback(
    (target?: SettingsTarget) => {
      // A fresh copy every time, so the settings screen applies an equal target again.
      setView(target ? { name: "settings", target: { ...target } } : { name: "settings" });
    },
    [setView],
  );

  const value = useMemo<AppNavigationValue>(
    () => ({ view, setView, goToSettings, isNavigating }),
    [view, setView, goToSettings, isNavigating],
  );

  return <AppNavigationContext.Provider value={value}>{children}</AppNavigationContext.Provider>;
}

export function useAppNavigation(): AppNavigationValue {
  const value = useContext(AppNavigationContext);
  if (value === null) throw new Error("useAppNavigation() must be used within an AppNavigationProvider");
  return value;
}

/** Whether two views are the same place; every settings view is the same place. */
export function isSameView(a: AppView, b: AppView): boolean {
  if (a.name === "all-vault" && b.name === "all-vault") return a.filter === b.filter;
  if (a.name === "persona-detail" && b.name === "persona-detail") return a.personaId === b.personaId;
  return a.name === b.name;
}

/** The vault-filter scope a view works in, or null for views without one. */
export function viewFilterScope(view: AppView): string | null {
  if (view.name === "all-vault") return "vault";
  if (view.name === "persona-detail") return `persona:${view.personaId}`;
  return null;
}

/** The title-bar title; fixed English in every interface language. */
export function viewTitle(view: AppView, t: UiTexts): string {
  switch (view.name) {
    case "all-vault":
      return view.filter === "inbox" ? t.frame.nav.inbox : t.frame.nav.allVault;
    case "persona-detail":
      return t.frame.views.persona;
    case "prompt-templates":
      return t.frame.views.promptTemplates;
    case "tag-insights":
      return t.frame.nav.tagInsights;
    case "settings":
      return t.frame.nav.settings;
  }
}
