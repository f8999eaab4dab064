import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterAll, afterEach, describe, expect, it, vi } from "vitest";
import type { SourceImage } from "../ipc";
import { DRAG_DROP_EVENT, DRAG_ENTER_EVENT, DRAG_LEAVE_EVENT } from "../ipc/dragEvents";
import { nextTurn, shellPostMessage } from "../ipc/testing/pageBridges";
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { createWebKitTransport, setTransport, type InvokeArgs } from "../ipc/transport";
import { renderInApp } from "../testing/renderInApp";
import { DecomposeQueueContext, useDecomposeQueue } from "./analysisQueue";
import { UI_TEXTS } from "../i18n/allTexts";
import { NAMED_FAILURES, createSerialQueue, importSummary, isAllowedImagePath, unsupportedFormatMessage } from "./importBatches";
import { ImportControl } from "./importQueue";
import { ImportRunnerProvider, useCancelPendingImport } from "./importRunner";
import {
  PendingImportsProvider,
  RECENTLY_ADDED_MS,
  RecentlyAddedProvider,
  useIsRecentlyAdded,
  useMarkRecentlyAdded,
  usePendingImports,
  useRecentlyAdded,
} from "./pendingImports";
import { SOURCE_IMAGES_KEY, invalidateAllImageViews } from "./queries";

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("createSerialQueue", () => {
  it("runs tasks one at a time in order, and a failure neither stops the chain nor escapes", async () => {
    const errors: unknown[] = [];
    const queue = createSerialQueue((error) => errors.push(error));
    const log: string[] = [];
    const gates = [deferred(), deferred(), deferred()];
    const done = ["a", "b", "c"].map((name, index) =>
      queue.enqueue(async () => {
        log.push(`start ${name}`);
        await gates[index].promise;
        log.push(`end ${name}`);
        if (name === "b") throw new Error("b failed");
      }),
    );
    await nextTurn();
    expect(log).toEqual(["start a"]);
    gates[1].resolve();
    gates[2].resolve();
    await nextTurn();
    expect(log).toEqual(["start a"]);
    gates[0].resolve();
    await Promise.all(done);
    expect(log).toEqual(["start a", "end a", "start b", "end b", "start c", "end c"]);
    expect(errors).toEqual([new Error("b failed")]);
  });
});

describe("the extension check", () => {
  it.each([
    ["/photos/a.png", true, ""],
    ["/photos/c.JPG", true, ""],
    ["C:\\photos\\d.jpeg", true, ""],
    ["/photos/e.WebP", true, ""],
    // Its extension reads png here; the back end refuses the name.
    ["/photos/.png", true, ""],
    ["/photos/b.txt", false, "Unsupported format: .txt (Allowed: PNG, JPG, JPEG, WEBP)"],
    ["/photos/README", false, "Unsupported format: . (Allowed: PNG, JPG, JPEG, WEBP)"],
    ["/photos.png/scan", false, "Unsupported format: . (Allowed: PNG, JPG, JPEG, WEBP)"],
    ["C:\\a.png\\b.gif", false, "Unsupported format: .gif (Allowed: PNG, JPG, JPEG, WEBP)"],
  ])("%s", (path, allowed, message) => {
    expect(isAllowedImagePath(path)).toBe(allowed);
    if (!allowed) expect(unsupportedFormatMessage(UI_TEXTS.en.vault.importing, path)).toBe(message);
  });
});

describe("the summary of an import batch", () => {
  const texts = UI_TEXTS.en.vault.importing;
  const refused = (name: string, reason = "not wanted") => ({ name, reason, alone: `alone ${name}` });

  it.each([
    ["nothing to say for one image that went in", { total: 1, imported: 1, failures: [] }, null],
    ["nothing when every file was cancelled", { total: 0, imported: 0, failures: [] }, null],
    [
      "counts the images when all went in",
      { total: 15, imported: 15, failures: [] },
      { message: "Imported 15 images.", variant: "success" },
    ],
    [
      "a lone refusal says its own sentence",
      { total: 1, imported: 0, failures: [refused("b.txt")] },
      { message: "alone b.txt", variant: "error" },
    ],
    [
      "names each refused file once, and a reason that names its file stands alone",
      { total: 3, imported: 1, failures: [refused("b.txt"), refused("n.png", "“n.png” is no picture")] },
      { message: "Imported 1 of 3 files. Not imported: b.txt — not wanted; “n.png” is no picture", variant: "error" },
    ],
    [
      "a stopped batch says so, as information when nothing was refused",
      { total: 500, imported: 120, failures: [], stopped: 380 },
      { message: "Import stopped: 120 of 500 files imported.", variant: "info" },
    ],
    [
      "a stopped batch names its refused files too",
      { total: 4, imported: 1, failures: [refused("b.txt")], stopped: 2 },
      { message: "Import stopped: 1 of 4 files imported. Not imported: b.txt — not wanted", variant: "error" },
    ],
  ])("%s", (_name, batch, expected) => {
    expect(importSummary(texts, batch)).toEqual(expected);
  });

  it("names the first refused files and counts the rest", () => {
    const failures = Array.from({ length: NAMED_FAILURES + 3 }, (_, i) => refused(`f${i}.txt`));
    const summary = importSummary(texts, { total: 20, imported: 12, failures })!;
    expect(summary.message.endsWith(`f${NAMED_FAILURES - 1}.txt — not wanted; and 3 more`)).toBe(true);
    expect(summary.message).not.toContain(`f${NAMED_FAILURES}.txt`);
  });
});

// ---- The control against a shell in memory -------------------------------------------------

const image = (id: string, path: string): SourceImage => ({ id, imageLocalPath: path }) as SourceImage;

interface Shell {
  emit: (event: string, payload: unknown) => void;
  calls: (command: string) => InvokeArgs[];
  listening: () => number;
  /** Imports under way, in call order; each settles when the test says. */
  imports: Array<{ args: InvokeArgs; answer: ReturnType<typeof deferred<unknown>> }>;
  dialogAnswers: unknown[];
}

function installShell(): Shell {
  const imports: Shell["imports"] = [];
  const dialogAnswers: unknown[] = [];
  let listening = 0;
  const { postMessage, messages } = shellPostMessage((command, args) => {
    switch (command) {
      case "import_source_image": {
        const answer = deferred<unknown>();
        imports.push({ args, answer });
        return answer.promise;
      }
      case "cancel_pending_import":
        return null;
      case "plugin:dialog|open":
        return dialogAnswers.shift() ?? null;
      default:
        throw `Command ${command} not found`;
    }
  });
  const counted = async (message: { cmd: string; args: InvokeArgs }) => {
    if (message.cmd === "plugin:event|listen") listening += 1;
    if (message.cmd === "plugin:event|unlisten") listening -= 1;
    return postMessage(message);
  };
  const transport = createWebKitTransport(counted);
  setTransport(transport);
  return {
    emit: (event, payload) => act(() => transport.emit(event, payload)),
    calls: (command) => messages.filter((message) => message.cmd === command).map((message) => message.args),
    listening: () => listening,
    imports,
    dialogAnswers,
  };
}

function Pending() {
  const { pendingImports } = usePendingImports();
  const { recentlyAddedIds } = useRecentlyAdded();
  const cancel = useCancelPendingImport();
  return (
    <>
      <ul aria-label="pending">
        {pendingImports.map((pending) => (
          <li key={pending.id}>
            {pending.path}
            <button type="button" onClick={() => cancel(pending)}>
              cancel {pending.path}
            </button>
          </li>
        ))}
      </ul>
      <output aria-label="recent">{[...recentlyAddedIds].join(",")}</output>
    </>
  );
}

function Harness({ children }: { children: ReactNode }) {
  return (
    <RecentlyAddedProvider>
      <PendingImportsProvider>
        <ImportRunnerProvider>
          {children}
          <Pending />
        </ImportRunnerProvider>
      </PendingImportsProvider>
    </RecentlyAddedProvider>
  );
}

const pendingPaths = () =>
  Array.from(screen.getByRole("list", { name: "pending" }).querySelectorAll("li"), (li) => li.firstChild!.textContent);
const toastTexts = () => Array.from(document.querySelectorAll("[data-toast-viewport] [role]"), (toast) => toast.textContent);

async function renderControl(personaId?: string) {
  const shell = installShell();
  const view = renderTracked(<ImportControl personaId={personaId} />, { wrapper: Harness });
  await waitFor(() => expect(shell.listening()).toBe(4));
  return { shell, view };
}

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

// Every data cache a test rendered with: the last test's gallery reload may still be waiting out
// its gap when the file ends, and is let finish while the page's window still exists (its end
// updates the pending cards). A reload asked for now is the one waiting, or one after it.
const rendered: QueryClient[] = [];
function renderTracked(...args: Parameters<typeof renderInApp>) {
  const view = renderInApp(...args);
  rendered.push(view.client);
  return view;
}
afterAll(() => Promise.all(rendered.map((client) => invalidateAllImageViews(client))));

describe("ImportControl", () => {
  it("refuses other files, shows the rest as pending at once and imports them one after another in drop order", async () => {
    const { shell } = await renderControl();
    shell.emit(DRAG_ENTER_EVENT, { paths: [], position: { x: 0, y: 0 } });
    expect(screen.getByText("Drop images to import")).toBeTruthy();

    shell.emit(DRAG_DROP_EVENT, { paths: ["/in/a.png", "/in/b.txt", "/in/c.JPG"], position: { x: 1, y: 1 } });
    expect(screen.queryByText("Drop images to import")).toBeNull();
    // The batch says its outcome once, when its last file has gone through.
    expect(toastTexts()).toEqual([]);
    expect(pendingPaths()).toEqual(["/in/a.png", "/in/c.JPG"]);
    await waitFor(() => expect(shell.imports).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Importing..." })).toHaveProperty("disabled", true);
    await nextTurn();
    // The second waits for the first to end.
    expect(shell.imports).toHaveLength(1);

    const [first] = shell.imports;
    expect(first.args).toEqual({ sourcePath: "/in/a.png", initialPersonaId: null, importId: expect.any(String) });
    await act(async () => first.answer.resolve(image("img-a", "/data/images/img-a/img-a.png")));
    await waitFor(() => expect(shell.imports).toHaveLength(2));
    expect(pendingPaths()).toEqual(["/in/c.JPG"]);
    expect(shell.imports[1].args).toMatchObject({ sourcePath: "/in/c.JPG", initialPersonaId: null });
    expect(shell.imports[1].args.importId).not.toBe(first.args.importId);

    await act(async () => shell.imports[1].answer.resolve(image("img-c", "/data/images/img-c/img-c.jpg")));
    await waitFor(() => expect(pendingPaths()).toEqual([]));
    expect(screen.getByRole("status", { name: "recent" }).textContent).toBe("img-a,img-c");
    expect(screen.getByRole("button", { name: "Add Images" })).toHaveProperty("disabled", false);
    await waitFor(() =>
      expect(toastTexts()).toEqual([
        "Imported 2 of 3 files. Not imported: b.txt — Unsupported format: .txt (Allowed: PNG, JPG, JPEG, WEBP)",
      ]),
    );

    shell.emit(DRAG_ENTER_EVENT, { paths: [], position: { x: 0, y: 0 } });
    shell.emit(DRAG_LEAVE_EVENT, null);
    expect(screen.queryByText("Drop images to import")).toBeNull();
  });

  it("goes on with the next file while the galleries reload, and keeps each card until the reload that shows its image", async () => {
    const reloads: Array<ReturnType<typeof deferred<string[]>>> = [];
    function GalleryReads() {
      useQuery({
        queryKey: [SOURCE_IMAGES_KEY, "shown"],
        queryFn: () => {
          const reload = deferred<string[]>();
          reloads.push(reload);
          return reload.promise;
        },
      });
      return null;
    }
    const shell = installShell();
    renderTracked(
      <>
        <ImportControl />
        <GalleryReads />
      </>,
      { wrapper: Harness },
    );
    await waitFor(() => expect(shell.listening()).toBe(4));
    await waitFor(() => expect(reloads).toHaveLength(1));
    await act(async () => reloads[0].resolve([]));

    shell.emit(DRAG_DROP_EVENT, { paths: ["/in/a.png", "/in/c.png"], position: { x: 0, y: 0 } });
    await waitFor(() => expect(shell.imports).toHaveLength(1));
    await act(async () => shell.imports[0].answer.resolve(image("img-a", "/data/a.png")));
    // The reload a.png started is still out: c.png goes in meanwhile, and a.png's card stays.
    await waitFor(() => expect(shell.imports).toHaveLength(2));
    expect(reloads).toHaveLength(2);
    expect(pendingPaths()).toEqual(["/in/a.png", "/in/c.png"]);
    expect(screen.getByRole("status", { name: "recent" }).textContent).toBe("img-a");

    // c.png ends during that reload: it shares the next one, which starts when this one ends.
    await act(async () => shell.imports[1].answer.resolve(image("img-c", "/data/c.png")));
    await act(async () => reloads[1].resolve(["img-a"]));
    await waitFor(() => expect(pendingPaths()).toEqual(["/in/c.png"]));
    await waitFor(() => expect(reloads).toHaveLength(3));
    await act(async () => reloads[2].resolve(["img-a", "img-c"]));
    await waitFor(() => expect(pendingPaths()).toEqual([]));
    expect(reloads).toHaveLength(3);
  });

  it("shows a failure and goes on with the next file; a cancelled import fails silently", async () => {
    const { shell } = await renderControl();
    shell.emit(DRAG_DROP_EVENT, { paths: ["/in/a.png", "/in/b.png", "/in/c.png"], position: { x: 0, y: 0 } });
    await waitFor(() => expect(shell.imports).toHaveLength(1));

    await act(async () => shell.imports[0].answer.reject("io error: No such file or directory"));
    await waitFor(() => expect(shell.imports).toHaveLength(2));
    expect(toastTexts()).toEqual([]);

    // Cancelling the third leaves its card at once; its queued call still runs and ends quietly.
    await userEvent.click(screen.getByRole("button", { name: "cancel /in/c.png" }));
    expect(pendingPaths()).toEqual(["/in/b.png"]);
    expect(toastTexts()).toEqual(["Image import canceled."]);
    await waitFor(() => expect(shell.calls("cancel_pending_import")).toHaveLength(1));

    await act(async () => shell.imports[1].answer.resolve(image("img-b", "/data/b.png")));
    await waitFor(() => expect(shell.imports).toHaveLength(3));
    expect(shell.calls("cancel_pending_import")).toEqual([{ importId: shell.imports[2].args.importId }]);
    await act(async () => shell.imports[2].answer.reject("import cancelled"));
    await waitFor(() => expect(document.querySelector(".import-control [role=alert]")?.textContent).toBe("Image import canceled."));
    // The cancelled file counts neither as offered nor as refused.
    await waitFor(() =>
      expect(toastTexts()).toEqual([
        "Image import canceled.",
        "Imported 1 of 2 files. Not imported: a.png — A file couldn't be read or written. Check the disk and try again.",
      ]),
    );
    expect(pendingPaths()).toEqual([]);
  });

  it("shows a big batch as n of N with the files refused so far, and Stop drops the rest of it", async () => {
    const { shell } = await renderControl();
    const paths = ["/in/a.png", "/in/b.txt", "/in/c.png", "/in/d.png", "/in/e.png"];
    shell.emit(DRAG_DROP_EVENT, { paths, position: { x: 0, y: 0 } });
    const progress = () => screen.getByRole("progressbar", { name: "Import progress" });
    // The refused file counts as gone through: the first picture is the second of five.
    await waitFor(() => expect(progress().getAttribute("aria-valuetext")).toBe("Importing 2 of 5 · 1 file refused"));
    expect(document.querySelector(".import-progress")?.textContent).toBe("Importing 2 of 51 file refusedStop");
    await waitFor(() => expect(shell.imports).toHaveLength(1));
    await act(async () => shell.imports[0].answer.resolve(image("img-a", "/data/a.png")));
    await waitFor(() => expect(shell.imports).toHaveLength(2));
    await waitFor(() => expect(progress().getAttribute("aria-valuenow")).toBe("2"));
    expect(progress().getAttribute("aria-valuetext")).toBe("Importing 3 of 5 · 1 file refused");

    // Stop: the cards of the files not yet in go at once, the one under way is cancelled in the
    // back end, and nothing more is sent.
    await userEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(pendingPaths()).toEqual([]);
    await waitFor(() => expect(shell.calls("cancel_pending_import")).toEqual([{ importId: shell.imports[1].args.importId }]));
    await act(async () => shell.imports[1].answer.reject("import cancelled"));
    await waitFor(() =>
      expect(toastTexts()).toEqual([
        "Import stopped: 1 of 5 files imported. Not imported: b.txt — Unsupported format: .txt (Allowed: PNG, JPG, JPEG, WEBP)",
      ]),
    );
    await nextTurn();
    expect(shell.imports).toHaveLength(2);
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByRole("button", { name: "Add Images" })).toHaveProperty("disabled", false);
  });

  it("after persona switches, listens once and imports a drop once, for the current persona", async () => {
    const { shell, view } = await renderControl("p-1");
    for (const persona of ["p-2", "p-3", "p-4"]) view.rerender(<ImportControl personaId={persona} />);
    await nextTurn();
    await waitFor(() => expect(shell.listening()).toBe(4));

    shell.emit(DRAG_DROP_EVENT, { paths: ["/in/a.png"], position: { x: 0, y: 0 } });
    await waitFor(() => expect(shell.imports).toHaveLength(1));
    await nextTurn();
    expect(shell.imports.map((entry) => entry.args.initialPersonaId)).toEqual(["p-4"]);

    view.unmount();
    await waitFor(() => expect(shell.listening()).toBe(0));
  });

  it("sends a queued file to the persona it was dropped on, after a move to another persona", async () => {
    const { shell, view } = await renderControl("p-1");
    shell.emit(DRAG_DROP_EVENT, { paths: ["/in/a.png", "/in/b.png"], position: { x: 0, y: 0 } });
    await waitFor(() => expect(shell.imports).toHaveLength(1));
    view.rerender(<ImportControl personaId="p-2" />);
    await act(async () => shell.imports[0].answer.resolve(image("img-a", "/data/a.png")));
    await waitFor(() => expect(shell.imports).toHaveLength(2));
    expect(shell.imports.map((entry) => entry.args.initialPersonaId)).toEqual(["p-1", "p-1"]);
  });

  it("imports the files picked in the open dialog, and nothing when it is cancelled", async () => {
    const { shell } = await renderControl();
    shell.dialogAnswers.push(["/in/x.webp", "/in/y.gif"], null);
    await userEvent.click(screen.getByRole("button", { name: "Add Images" }));
    await waitFor(() => expect(shell.imports).toHaveLength(1));
    expect(shell.calls("plugin:dialog|open")).toEqual([
      { options: { multiple: true, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp"] }] } },
    ]);
    expect(shell.imports[0].args.sourcePath).toBe("/in/x.webp");
    await act(async () => shell.imports[0].answer.resolve(image("img-x", "/data/x.webp")));
    await waitFor(() =>
      expect(toastTexts()).toEqual([
        "Imported 1 of 2 files. Not imported: y.gif — Unsupported format: .gif (Allowed: PNG, JPG, JPEG, WEBP)",
      ]),
    );

    await userEvent.click(await screen.findByRole("button", { name: "Add Images" }));
    await waitFor(() => expect(shell.calls("plugin:dialog|open")).toHaveLength(2));
    await nextTurn();
    expect(shell.imports).toHaveLength(1);
  });
});

describe("the shared import state", () => {
  it("forgets a recently added image 3 s after its newest mark", () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useRecentlyAdded(), { wrapper: RecentlyAddedProvider });
    act(() => result.current.markRecentlyAdded("a"));
    act(() => vi.advanceTimersByTime(RECENTLY_ADDED_MS - 1000));
    act(() => result.current.markRecentlyAdded("a"));
    act(() => result.current.markRecentlyAdded("b"));
    act(() => vi.advanceTimersByTime(RECENTLY_ADDED_MS - 1));
    expect([...result.current.recentlyAddedIds]).toEqual(["a", "b"]);
    act(() => vi.advanceTimersByTime(1));
    expect([...result.current.recentlyAddedIds]).toEqual([]);
  });

  it("renders again only the card whose image is marked or forgotten", () => {
    vi.useFakeTimers();
    const renders: Record<string, number> = {};
    function Card({ id }: { id: string }) {
      const recent = useIsRecentlyAdded(id);
      renders[id] = (renders[id] ?? 0) + 1;
      return <span data-testid={id}>{recent ? "new" : ""}</span>;
    }
    let mark: (id: string) => void = () => {};
    function Importer() {
      mark = useMarkRecentlyAdded();
      return null;
    }
    const { getByTestId } = render(
      <RecentlyAddedProvider>
        <Importer />
        <Card id="a" />
        <Card id="b" />
      </RecentlyAddedProvider>,
    );
    act(() => mark("b"));
    expect(getByTestId("b").textContent).toBe("new");
    act(() => vi.advanceTimersByTime(RECENTLY_ADDED_MS));
    expect(getByTestId("b").textContent).toBe("");
    expect(renders).toEqual({ a: 1, b: 3 });
  });

  it("throws outside the providers", () => {
    expect(() => renderHook(() => usePendingImports())).toThrow("usePendingImports() must be used within a PendingImportsProvider");
    expect(() => renderHook(() => useRecentlyAdded())).toThrow("useRecentlyAdded() must be used within a RecentlyAddedProvider");
  });
});

describe("automatic analysis of an imported image", () => {
  function renderWithQueue(settings: Record<string, string>, hasKey: () => unknown) {
    const { postMessage, messages } = shellPostMessage((command, args) => {
      switch (command) {
        case "import_source_image":
          return image("img-1", "/data/images/img-1/img-1.png");
        case "get_app_setting":
          return settings[args.key as string] ?? null;
        case "has_api_key":
          return hasKey();
        default:
          throw `Command ${command} not found`;
      }
    });
    const transport = createWebKitTransport(postMessage);
    setTransport(transport);
    const enqueueDecompose = vi.fn(() => Promise.resolve());
    function WithQueue({ children }: { children: ReactNode }) {
      return (
        <DecomposeQueueContext.Provider value={{ ...useDecomposeQueue(), available: true, enqueueDecompose }}>
          <Harness>{children}</Harness>
        </DecomposeQueueContext.Provider>
      );
    }
    renderTracked(<ImportControl />, { wrapper: WithQueue });
    const drop = async (path: string) => {
      await waitFor(() => expect(messages.filter((message) => message.cmd === "plugin:event|listen")).toHaveLength(4));
      act(() => transport.emit(DRAG_DROP_EVENT, { paths: [path], position: { x: 0, y: 0 } }));
    };
    const calls = (command: string) => messages.filter((message) => message.cmd === command);
    return { enqueueDecompose, drop, calls };
  }

  it("queues the image in replace mode with the chosen provider, unless automatic analysis is off", async () => {
    const on = renderWithQueue({}, () => true);
    await on.drop("/in/a.png");
    await waitFor(() => expect(on.enqueueDecompose).toHaveBeenCalledTimes(1));
    expect(on.enqueueDecompose).toHaveBeenCalledWith({
      sourceImageId: "img-1",
      imagePath: "/data/images/img-1/img-1.png",
      provider: "gemini",
      mode: "replace",
    });
    document.body.innerHTML = "";

    const off = renderWithQueue({ auto_decompose: "false" }, () => true);
    await waitFor(() => expect(off.calls("get_app_setting").length).toBeGreaterThan(1));
    await off.drop("/in/a.png");
    await waitFor(() => expect(off.calls("import_source_image")).toHaveLength(1));
    await nextTurn();
    expect([off.enqueueDecompose.mock.calls.length, off.calls("has_api_key").length]).toEqual([0, 0]);
  });

  it("opens the setup dialog for each import when the custom provider has no address", async () => {
    const { drop, enqueueDecompose } = renderWithQueue({ vision_provider: "custom" }, () => true);
    for (const path of ["/in/a.png", "/in/b.png"]) {
      await drop(path);
      const dialog = await screen.findByRole("dialog", { name: "AI setup required" });
      expect(dialog.textContent).toContain("No server URL is set for the Custom provider. Add one in Settings first.");
      await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    }
    expect(enqueueDecompose).not.toHaveBeenCalled();
  });

  it("logs a readiness check that throws", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { drop } = renderWithQueue({}, () => {
      throw "database error: locked";
    });
    await drop("/in/a.png");
    await waitFor(() => expect(warn).toHaveBeenCalledWith("Auto-decompose could not start:", expect.anything()));
  });
});
