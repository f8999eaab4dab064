import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Persona } from "../../ipc/bindings";
import { setTransport } from "../../ipc/transport";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { SidebarPersonaSection } from "../../library/persona/SidebarPersonaSection";
import { useAppNavigation } from "../navigation";
import { AppSidebar } from "./AppSidebar";

const clearAll = vi.fn();

const persona = (id: string, name: string): Persona => ({
  id,
  name,
  description: null,
  createdAt: "",
  updatedAt: "",
  localUpdatedAt: "",
  isDeleted: false,
  targetCategories: null,
  icon: "user",
});

let backEnd: FakeBackEnd;
let personas: Persona[];

beforeEach(() => {
  clearAll.mockClear();
  backEnd = installFakeBackEnd();
  personas = [persona("p1", "Ada"), persona("p2", "A very long persona name that ends in an ellipsis")];
  backEnd.answers.set("list_personas", () => personas);
  backEnd.answers.set("delete_persona", (args) => {
    personas = personas.filter((candidate) => candidate.id !== args.id);
    return null;
  });
});
afterEach(() => setTransport(null));

function Frame() {
  const { view, setView } = useAppNavigation();
  return (
    <>
      <AppSidebar
        currentView={view}
        onNavigate={setView}
        onFilterScopeChange={clearAll}
        personaSection={(section) => <SidebarPersonaSection {...section} />}
      />
      <output>{JSON.stringify(view)}</output>
    </>
  );
}

function renderSidebar() {
  renderInApp(<Frame />);
}

const currentView = () => JSON.parse(document.querySelector("output")!.textContent!);
const active = () =>
  Array.from(document.querySelectorAll('.sidebar-row[data-active="true"]')).map(
    (row) => (row.querySelector(".sidebar-row-text") ?? row).textContent,
  );

describe("the sidebar", () => {
  it("clears the vault filter only between two different filter scopes", async () => {
    const user = userEvent.setup();
    renderSidebar();
    await screen.findByText("Ada");
    const steps: [string, number][] = [
      ["Inbox", 0], // vault to vault
      ["Ada", 1], // vault to a persona
      ["Templates", 1], // no scope
      ["A very long persona name that ends in an ellipsis", 1], // through a view without a scope
      ["Ada", 2], // persona to persona
      ["All Vault", 3],
    ];
    for (const [row, clears] of steps) {
      await user.click(screen.getByText(row));
      expect(clearAll).toHaveBeenCalledTimes(clears);
    }
    await waitFor(() => expect(active()).toEqual(["All Vault"]));
  });

  it("opens a persona from its row, and its Delete only the dialog; a delete keeps the view", async () => {
    const user = userEvent.setup();
    renderSidebar();
    const row = (await screen.findByText("Ada")).closest("button")!;
    await user.click(row);
    await waitFor(() => expect(currentView()).toEqual({ name: "persona-detail", personaId: "p1" }));
    expect(active()).toEqual(["Ada"]);

    await user.hover(row);
    const action = within(row).getByRole("button", { name: "Delete" });
    fireEvent.click(action);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Ada").tagName).toBe("STRONG");
    await user.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByText("Ada")).toBeNull());
    expect(callsOf(backEnd, "delete_persona")).toEqual([{ id: "p1" }]);
    expect(currentView()).toEqual({ name: "persona-detail", personaId: "p1" });
  });

  it("shows a persona just created and marks it once the list holds it", async () => {
    const user = userEvent.setup();
    backEnd.answers.set("create_persona", (args) => {
      const created = persona("p3", args.name as string);
      personas = [created, ...personas];
      return created;
    });
    renderSidebar();
    await user.click(screen.getByRole("button", { name: "+ New" }));
    await user.type(await screen.findByPlaceholderText("e.g. Character A"), "  Nova  ");
    await user.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(currentView()).toEqual({ name: "persona-detail", personaId: "p3" }));
    expect(callsOf(backEnd, "create_persona")[0]).toMatchObject({ name: "Nova" });
    await waitFor(() => expect(active()).toEqual(["Nova"]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows only the section header when the persona list cannot be read", async () => {
    backEnd.answers.set("list_personas", () => {
      throw "Command list_personas not found";
    });
    renderSidebar();
    await waitFor(() => expect(callsOf(backEnd, "list_personas")).toHaveLength(1));
    expect(document.querySelector(".sidebar-persona-list")!.children).toHaveLength(0);
    expect(screen.getByRole("heading", { name: "Personas" })).toBeTruthy();
  });
});
