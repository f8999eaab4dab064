import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { interpolate } from "../i18n";
import { UI_TEXTS } from "../i18n/allTexts";
import { registerUiTexts } from "../i18n/uiTexts";
import { setTransport, type InvokeArgs } from "../ipc/transport";
import { installFakeBackEnd, type FakeBackEnd } from "../testing/fakeBackEnd";
import { renderInApp } from "../testing/renderInApp";
import { useDataExport } from "./dataExport";
import { usePromptTemplates, useQueuedTemplateSave, useUpdatePromptTemplate } from "./queries";
import fixture from "./logic/testdata/templatesExportFixture.json";

function Buttons() {
  const { exportTemplates, exportTagInsights, busy } = useDataExport();
  return (
    <>
      <button disabled={busy} onClick={() => void exportTemplates()}>
        all
      </button>
      <button disabled={busy} onClick={() => void exportTagInsights("p1")}>
        csv
      </button>
    </>
  );
}

const ROW = { tagKey: "a", tagEn: "a", category: "", count: 1, firstSeen: "x", lastSeen: "y", personaNames: [] };

let backEnd: FakeBackEnd;
beforeEach(() => {
  backEnd = installFakeBackEnd();
  backEnd.answers.set("list_prompt_templates", () => fixture.templates);
  backEnd.answers.set("list_template_folders", () => fixture.folders.filter((folder) => !folder.isDeleted));
  backEnd.answers.set("list_personas", () => fixture.personas.filter((persona) => !persona.isDeleted));
  backEnd.answers.set("get_tag_insights_export", () => [ROW]);
});
afterEach(() => setTransport(null));

const isEnabled = (name: string) => !(screen.getByRole("button", { name }) as HTMLButtonElement).disabled;
const saves = () => backEnd.calls.filter(([command]) => command === "save_export_file").map(([, args]) => args);

describe("exporting through the save dialog", () => {
  // The tag CSV's notice says where the file went, in the user's language.
  it.each(["en", "ja", "ko"] as const)("names the saved CSV file in %s", async (language) => {
    const texts = UI_TEXTS[language];
    registerUiTexts(language, texts);
    localStorage.setItem("uiLanguage", language);
    try {
      backEnd.answers.set("save_export_file", () => "/home/ann/Documents/tag-insights.csv");
      renderInApp(<Buttons />);
      await userEvent.click(screen.getByRole("button", { name: "csv" }));
      const toast = await screen.findByRole("alert");
      expect(toast.textContent).toBe(interpolate(texts.dataExport.savedTo, { path: "/home/ann/Documents/tag-insights.csv" }));
    } finally {
      localStorage.removeItem("uiLanguage");
    }
  });

  it.each<[string, string, Partial<Record<string, (args: InvokeArgs) => unknown>>, string | null, number]>([
    ["a saved file, named where it went", "all", { save_export_file: () => "/tmp/x.json" }, "Saved to /tmp/x.json", 1],
    ["a cancelled dialog", "all", { save_export_file: () => null }, null, 1],
    ["an empty library", "all", { list_prompt_templates: () => [] }, "There's nothing to export yet.", 0],
    ["no tag rows", "csv", { get_tag_insights_export: () => [] }, "There's nothing to export yet.", 0],
    [
      "a refused target, as the kind of failure it is",
      "csv",
      {
        save_export_file: () => {
          throw "invalid path: export target is a folder";
        },
      },
      "Couldn't save the file: A file's location isn't valid.",
      1,
    ],
    [
      "a failed list",
      "all",
      {
        list_template_folders: () => {
          throw "database error: disk I/O error";
        },
      },
      "Couldn't save the file: The database couldn't be read or written. Try again in a moment.",
      0,
    ],
  ])("%s", async (_, button, answers, message, saveCalls) => {
    for (const [command, answer] of Object.entries(answers)) backEnd.answers.set(command, answer!);
    renderInApp(<Buttons />);
    await userEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(isEnabled(button)).toBe(true));
    expect(saves()).toHaveLength(saveCalls);
    const toasts = screen.queryAllByRole("alert").map((toast) => toast.textContent);
    expect(toasts).toEqual(message === null ? [] : [expect.stringContaining(message)]);
  });

  it("sends the JSON document with its suggested name, and keeps the buttons disabled while the dialog is open", async () => {
    let answer: (path: string | null) => void = () => {};
    backEnd.answers.set("save_export_file", () => new Promise((done) => (answer = done)));
    renderInApp(<Buttons />);
    await userEvent.click(screen.getByRole("button", { name: "all" }));
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(isEnabled("csv")).toBe(false);
    const [args] = saves();
    expect(args.kind).toBe("json");
    expect(args.suggestedName).toMatch(/^quillnook-templates-\d{8}\.json$/);
    expect(JSON.parse(args.contents as string).templates).toHaveLength(4);
    await act(async () => answer("/tmp/x.json"));
    await waitFor(() => expect(isEnabled("csv")).toBe(true));
  });
});

describe("the lists an export reads", () => {
  it("are the ones the page already holds, not a second copy of 5,000 templates fetched again", async () => {
    backEnd.answers.set("save_export_file", () => "/tmp/x.json");
    function Studio() {
      const shown = usePromptTemplates();
      const { exportTemplates } = useDataExport();
      return <button onClick={() => void exportTemplates()}>{shown.data ? "export" : "loading"}</button>;
    }
    renderInApp(<Studio />);
    await userEvent.click(await screen.findByRole("button", { name: "export" }));
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(backEnd.calls.filter(([command]) => command === "list_prompt_templates")).toHaveLength(1);
    expect(JSON.parse(saves()[0]!.contents as string).templates).toHaveLength(4);
  });
});

describe("exporting right after an edit", () => {
  it("waits for a title save still in flight and exports the saved title", async () => {
    const stored = fixture.templates.map((template) => ({ ...template }));
    backEnd.answers.set("list_prompt_templates", () => stored.map((template) => ({ ...template })));
    let answerUpdate: () => void = () => {};
    backEnd.answers.set("update_prompt_template", (args) => {
      const input = args.input as { title: string };
      return new Promise(
        (done) =>
          (answerUpdate = () => {
            stored[0]!.title = input.title;
            done(stored[0]);
          }),
      );
    });
    backEnd.answers.set("save_export_file", () => "/tmp/x.json");
    function Editor() {
      const shown = usePromptTemplates();
      const update = useUpdatePromptTemplate();
      const { exportTemplates } = useDataExport();
      return (
        <>
          <span>{shown.data?.[0]?.title}</span>
          <button
            onClick={() => {
              // As a title field's blur and the export's click arrive: the write first, at once the export.
              update.mutate({ id: stored[0]!.id, input: { title: "Renamed", description: null, tags: null, variables: null } });
              void exportTemplates(stored[0]!.id);
            }}
          >
            rename and export
          </button>
        </>
      );
    }
    renderInApp(<Editor />);
    await screen.findByText(stored[0]!.title);
    await userEvent.click(screen.getByRole("button", { name: "rename and export" }));
    await waitFor(() => expect(backEnd.calls.some(([command]) => command === "update_prompt_template")).toBe(true));
    expect(saves()).toHaveLength(0);
    act(() => answerUpdate());
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(JSON.parse(saves()[0]!.contents as string).templates.map((template: { title: string }) => template.title)).toEqual(["Renamed"]);
  });

  it("waits for every queued editor save, not only the first", async () => {
    const stored = fixture.templates.map((template) => ({ ...template }));
    backEnd.answers.set("list_prompt_templates", () => stored.map((template) => ({ ...template })));
    const answers: (() => void)[] = [];
    backEnd.answers.set("update_prompt_template", (args) => {
      const input = args.input as { title: string };
      return new Promise((done) =>
        answers.push(() => {
          stored[0]!.title = input.title;
          done(stored[0]);
        }),
      );
    });
    backEnd.answers.set("save_export_file", () => "/tmp/x.json");
    const failed = () => {};
    function Editor() {
      const save = useQueuedTemplateSave(stored[0]!.id, failed);
      const { exportTemplates } = useDataExport();
      return (
        <button
          onClick={() => {
            save({ title: "T1", description: null, tags: null, variables: null });
            save({ title: "T2", description: null, tags: null, variables: null });
            void exportTemplates(stored[0]!.id);
          }}
        >
          edit twice and export
        </button>
      );
    }
    renderInApp(<Editor />);
    await userEvent.click(screen.getByRole("button", { name: "edit twice and export" }));
    await waitFor(() => expect(answers).toHaveLength(1));
    act(() => answers[0]!());
    await waitFor(() => expect(answers).toHaveLength(2));
    expect(saves()).toHaveLength(0);
    act(() => answers[1]!());
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(JSON.parse(saves()[0]!.contents as string).templates.map((template: { title: string }) => template.title)).toEqual(["T2"]);
  });
});
