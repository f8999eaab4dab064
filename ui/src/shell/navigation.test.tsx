import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { en } from "../i18n/tables/en";
import userEvent from "@testing-library/user-event";
import { Suspense, use, useEffect, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { AppErrorBoundary } from "./errors/AppErrorBoundary";
import {
  AI_PROVIDERS_TARGET,
  AppNavigationProvider,
  START_VIEW,
  TAG_TRANSLATION_LANGUAGE_TARGET,
  isSameView,
  useAppNavigation,
  viewFilterScope,
  viewTitle,
  type AppView,
  type SettingsTarget,
} from "./navigation";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

describe("view helpers", () => {
  const vault: AppView = { name: "all-vault", filter: "all" };
  const inbox: AppView = { name: "all-vault", filter: "inbox" };
  const personaA: AppView = { name: "persona-detail", personaId: "a" };
  const personaB: AppView = { name: "persona-detail", personaId: "b" };
  const templates: AppView = { name: "prompt-templates" };
  const insights: AppView = { name: "tag-insights" };
  const settingsSync: AppView = { name: "settings", target: { category: "sync" } };
  const settingsPlain: AppView = { name: "settings" };

  it.each<[string, AppView, AppView, boolean]>([
    ["vault and inbox differ", vault, inbox, false],
    ["two vaults with one filter match", vault, { name: "all-vault", filter: "all" }, true],
    ["two personas differ", personaA, personaB, false],
    ["one persona matches itself", personaA, { name: "persona-detail", personaId: "a" }, true],
    ["settings views match whatever their targets", settingsSync, settingsPlain, true],
    ["templates and insights differ", templates, insights, false],
    ["vault and a persona differ", vault, personaA, false],
  ])("isSameView: %s", (_name, a, b, same) => {
    expect(isSameView(a, b)).toBe(same);
    expect(isSameView(b, a)).toBe(same);
  });

  it.each<[AppView, string | null, string]>([
    [vault, "vault", "All Vault"],
    [inbox, "vault", "Inbox"],
    [personaA, "persona:a", "Persona"],
    [templates, null, "Prompt Templates"],
    [insights, null, "Tag Insights"],
    [settingsSync, null, "Settings"],
  ])("scope and title of %j", (view, scope, title) => {
    expect(viewFilterScope(view)).toBe(scope);
    expect(viewTitle(view, en)).toBe(title);
  });
});

describe("useAppNavigation", () => {
  it("fails outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useAppNavigation())).toThrow("useAppNavigation() must be used within an AppNavigationProvider");
  });

  it("starts at All Vault and keeps its operations across view changes", async () => {
    const { result } = renderHook(() => useAppNavigation(), { wrapper: AppNavigationProvider });
    expect(result.current.view).toEqual(START_VIEW);
    expect(result.current.isNavigating).toBe(false);
    const { setView, goToSettings } = result.current;
    await act(async () => setView({ name: "tag-insights" }));
    expect(result.current.view).toEqual({ name: "tag-insights" });
    expect(result.current.setView).toBe(setView);
    expect(result.current.goToSettings).toBe(goToSettings);
  });

  it.each<[string, SettingsTarget | undefined, AppView]>([
    ["without a target", undefined, { name: "settings" }],
    ["with the providers target", AI_PROVIDERS_TARGET, { name: "settings", target: AI_PROVIDERS_TARGET }],
    ["with a focus target", TAG_TRANSLATION_LANGUAGE_TARGET, { name: "settings", target: TAG_TRANSLATION_LANGUAGE_TARGET }],
  ])("goToSettings %s", async (_name, target, expected) => {
    const { result } = renderHook(() => useAppNavigation(), { wrapper: AppNavigationProvider });
    await act(async () => result.current.goToSettings(target));
    expect(result.current.view).toStrictEqual(expected);
  });

  it("hands the settings screen a new target record on every call, so it applies the target again", async () => {
    const applied: SettingsTarget[] = [];
    function SettingsScreen({ target }: { target?: SettingsTarget }) {
      const [category, setCategory] = useState("general");
      useEffect(() => {
        if (target) {
          applied.push(target);
          setCategory(target.category);
        }
      }, [target]);
      return (
        <section>
          <p>Category: {category}</p>
          <button type="button" onClick={() => setCategory("sync")}>
            Sync
          </button>
        </section>
      );
    }
    function Harness() {
      const { view, goToSettings } = useAppNavigation();
      return (
        <>
          <button type="button" onClick={() => goToSettings(AI_PROVIDERS_TARGET)}>
            Connection status
          </button>
          {view.name === "settings" && <SettingsScreen target={view.target} />}
        </>
      );
    }
    const user = userEvent.setup();
    render(
      <AppNavigationProvider>
        <Harness />
      </AppNavigationProvider>,
    );
    await user.click(screen.getByRole("button", { name: "Connection status" }));
    expect(screen.getByText("Category: ai-providers")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Sync" }));
    expect(screen.getByText("Category: sync")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Connection status" }));
    expect(screen.getByText("Category: ai-providers")).toBeTruthy();
    expect(applied).toHaveLength(2);
    expect(applied[0]).not.toBe(applied[1]);
    expect(applied[0]).not.toBe(AI_PROVIDERS_TARGET);
  });
});

describe("view changes", () => {
  // Each persona screen waits for its own data, so a change to it stays pending.
  const loads = new Map<string, ReturnType<typeof deferred>>();
  function PersonaScreen({ personaId }: { personaId: string }) {
    use(loads.get(personaId)!.promise);
    return <h2>Persona {personaId}</h2>;
  }
  function Screen({ view }: { view: AppView }) {
    if (view.name === "persona-detail") return <PersonaScreen personaId={view.personaId} />;
    if (view.name === "tag-insights") throw new Error("not found: tag catalogue");
    return <h2>{viewTitle(view, en)}</h2>;
  }
  function Frame() {
    const { view, setView, isNavigating } = useAppNavigation();
    return (
      <>
        <nav>
          <button type="button" onClick={() => setView({ name: "all-vault", filter: "all" })}>
            All Vault
          </button>
          <button type="button" onClick={() => setView({ name: "persona-detail", personaId: "a" })}>
            Persona a
          </button>
          <button type="button" onClick={() => setView({ name: "persona-detail", personaId: "b" })}>
            Persona b
          </button>
          <button type="button" onClick={() => setView({ name: "tag-insights" })}>
            Tag Insights
          </button>
          <button type="button" onClick={() => setView({ name: "prompt-templates" })}>
            Templates
          </button>
        </nav>
        <main data-navigating={String(isNavigating)}>
          <Suspense fallback={<p>Loading</p>}>
            <AppErrorBoundary key={view.name} scope={view.name}>
              <Screen view={view} />
            </AppErrorBoundary>
          </Suspense>
        </main>
      </>
    );
  }

  it("shows only the last requested view, and stays navigating until it is shown", async () => {
    loads.set("a", deferred());
    loads.set("b", deferred());
    render(
      <AppNavigationProvider>
        <Frame />
      </AppNavigationProvider>,
    );
    const main = screen.getByRole("main");
    // Plain dispatched clicks: user-event's own act wrapping leaves the
    // superseding transition unflushed under the test renderer.
    fireEvent.click(screen.getByRole("button", { name: "Persona a" }));
    expect(main.dataset.navigating).toBe("true");
    expect(screen.getByRole("heading", { name: "All Vault" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Persona b" }));
    await act(async () => loads.get("a")!.resolve());
    expect(screen.queryByRole("heading", { name: "Persona a" })).toBeNull();
    expect(screen.getByRole("heading", { name: "All Vault" })).toBeTruthy();
    expect(main.dataset.navigating).toBe("true");

    await act(async () => loads.get("b")!.resolve());
    expect(await screen.findByRole("heading", { name: "Persona b" })).toBeTruthy();
    expect(main.dataset.navigating).toBe("false");
    expect(screen.queryByText("Loading")).toBeNull();
  });

  it("a failed view shows its fallback while the frame works; another view clears it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const user = userEvent.setup();
    render(
      <AppNavigationProvider>
        <Frame />
      </AppNavigationProvider>,
    );
    await user.click(screen.getByRole("button", { name: "Tag Insights" }));
    expect(screen.getByRole("alert").textContent).toContain("not found: tag catalogue");
    await user.click(screen.getByRole("button", { name: "Templates" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("heading", { name: "Prompt Templates" })).toBeTruthy();
  });
});
