import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DRAG_DROP_EVENT } from "../ipc/dragEvents";
import { shellPostMessage } from "../ipc/testing/pageBridges";
import { createWebKitTransport, setTransport, type InvokeArgs } from "../ipc/transport";
import { renderInApp } from "../testing/renderInApp";
import { UNFINISHED_IMPORTS_KEY, readUnfinishedImports, writeUnfinishedImports } from "./importBatches";
import { ImportGuards, NAMED_UNFINISHED } from "./ImportGuards";
import { ImportControl } from "./importQueue";
import { ImportRunnerProvider } from "./importRunner";
import { PendingImportsProvider, RecentlyAddedProvider } from "./pendingImports";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

function installShell() {
  const imports: Array<{ args: InvokeArgs; answer: ReturnType<typeof deferred<unknown>> }> = [];
  const { postMessage, messages } = shellPostMessage((command, args) => {
    if (command === "import_source_image") {
      const answer = deferred<unknown>();
      imports.push({ args, answer });
      return answer.promise;
    }
    // Automatic analysis is off: no provider is asked for.
    if (command === "get_app_setting") return args.key === "auto_decompose" ? "false" : null;
    return null;
  });
  const transport = createWebKitTransport(postMessage);
  setTransport(transport);
  const calls = (command: string) => messages.filter((message) => message.cmd === command).map((message) => message.args);
  return { transport, calls, imports };
}

function Providers({ children }: { children: ReactNode }) {
  return (
    <RecentlyAddedProvider>
      <PendingImportsProvider>
        <ImportRunnerProvider>{children}</ImportRunnerProvider>
      </PendingImportsProvider>
    </RecentlyAddedProvider>
  );
}

const image = (id: string) => ({ id, imageLocalPath: `/data/${id}.png` });

/** The import control and the guards, once both listen (the drag events and the close request). */
async function renderControlWithGuards() {
  const shell = installShell();
  renderInApp(
    <>
      <ImportControl />
      <ImportGuards />
    </>,
    { wrapper: Providers },
  );
  await waitFor(() => expect(shell.calls("plugin:event|listen")).toHaveLength(5));
  return shell;
}

beforeEach(() => localStorage.clear());
afterEach(() => setTransport(null));

describe("the files still queued when the window closes", () => {
  it("holds the close while files are queued, asks with their count, quits on Quit anyway, and keeps their record", async () => {
    const shell = await renderControlWithGuards();
    expect(shell.calls("set_imports_queued")).toEqual([{ active: false }]);

    act(() => shell.transport.emit(DRAG_DROP_EVENT, { paths: ["/in/a.png", "/in/b.png", "/in/c.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(shell.calls("set_imports_queued")).toEqual([{ active: false }, { active: true }]));
    expect(readUnfinishedImports()).toEqual([{ path: "/in/a.png" }, { path: "/in/b.png" }, { path: "/in/c.png" }]);

    await waitFor(() => expect(shell.imports).toHaveLength(1));
    await act(async () => shell.imports[0]!.answer.resolve(image("img-a")));
    await waitFor(() => expect(readUnfinishedImports()).toEqual([{ path: "/in/b.png" }, { path: "/in/c.png" }]));

    act(() => shell.transport.emit("import-close-requested", null));
    const dialog = screen.getByRole("dialog", { name: "Import in progress" });
    expect(dialog.textContent).toContain("2 files are not imported yet.");
    expect(document.activeElement?.textContent).toBe("Keep importing");
    fireEvent.click(screen.getByRole("button", { name: "Keep importing" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    act(() => shell.transport.emit("import-close-requested", null));
    fireEvent.click(screen.getByRole("button", { name: "Quit anyway" }));
    await waitFor(() => expect(shell.calls("quit_app")).toHaveLength(1));
    // The record stays for the next start.
    expect(readUnfinishedImports()).toHaveLength(2);
  });

  it("clears the flag and the record once the last file has gone in", async () => {
    const shell = await renderControlWithGuards();
    act(() => shell.transport.emit(DRAG_DROP_EVENT, { paths: ["/in/a.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(shell.imports).toHaveLength(1));
    await act(async () => shell.imports[0]!.answer.resolve(image("img-a")));
    await waitFor(() => expect(shell.calls("set_imports_queued")).toEqual([{ active: false }, { active: true }, { active: false }]));
    expect(localStorage.getItem(UNFINISHED_IMPORTS_KEY)).toBeNull();
  });
});

describe("the next start after files were left queued", () => {
  it("names them, counts the rest, and imports them again for their personas", async () => {
    const left = Array.from({ length: NAMED_UNFINISHED + 3 }, (_, n) => ({
      path: `/in/left-${n}.png`,
      personaId: n === 0 ? "p-1" : undefined,
    }));
    writeUnfinishedImports(left);
    const shell = installShell();
    renderInApp(<ImportGuards />, { wrapper: Providers });
    const dialog = await screen.findByRole("dialog", { name: "Some files were not imported" });
    expect(dialog.textContent).toContain(`QuillNook closed before these ${left.length} files were imported:`);
    const items = Array.from(dialog.querySelectorAll("li"), (item) => item.textContent);
    expect(items).toEqual([...left.slice(0, NAMED_UNFINISHED).map((_, n) => `left-${n}.png`), "and 3 more"]);

    fireEvent.click(screen.getByRole("button", { name: "Import them now" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(shell.imports).toHaveLength(1));
    expect(shell.imports[0]!.args).toMatchObject({ sourcePath: "/in/left-0.png", initialPersonaId: "p-1" });
    // They are queued again, so the record names them again until they are in.
    await waitFor(() => expect(readUnfinishedImports()).toHaveLength(left.length));
  });

  it.each([
    ["nothing was left", null],
    ["the record is unreadable", "{not json"],
    ["the record is no list", '{"path":"/in/a.png"}'],
  ])("says nothing when %s", async (_case, stored) => {
    if (stored !== null) localStorage.setItem(UNFINISHED_IMPORTS_KEY, stored);
    const shell = installShell();
    renderInApp(<ImportGuards />, { wrapper: Providers });
    await waitFor(() => expect(shell.calls("set_imports_queued")).toHaveLength(1));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(localStorage.getItem(UNFINISHED_IMPORTS_KEY)).toBeNull();
  });
});
