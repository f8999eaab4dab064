import { fireEvent, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { SemanticSearchProvider } from "../../analysis/semantic/SemanticSearchProvider";
import type { PromptChunk, TagCatalogEntry } from "../../ipc/bindings";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { TagTranslationsContext, type TagTranslations } from "../../translation/queries";
import { FilterProvider } from "../filterState";
import { GalleryFilterBar } from "./GalleryFilterBar";

// An older chunk elsewhere in the library spells the tag in capitals under ATTIRE; the
// persona's only chunk spells it in lower case under SUBJECT.
const LIBRARY_CATALOGUE: TagCatalogEntry[] = [{ tagKey: "zz velvet gown", tagEn: "ZZ Velvet Gown", category: "ATTIRE", count: 2 }];
const PERSONA_CHUNKS: PromptChunk[] = [
  {
    id: "c-1",
    sourceImageId: "img-1",
    category: "SUBJECT",
    textEn: "zz velvet gown",
    confidence: 1,
    createdAt: "2024-06-01 00:00:00",
    localUpdatedAt: "2024-06-01 00:00:00",
    isDeleted: false,
  },
];
const PERSONA_TAGS: TagCatalogEntry[] = [{ tagKey: "zz velvet gown", tagEn: "zz velvet gown", category: "SUBJECT", count: 1 }];

let backEnd: FakeBackEnd;
beforeEach(() => {
  backEnd = installFakeBackEnd();
  backEnd.answers.set("get_tag_catalog", () => LIBRARY_CATALOGUE);
  backEnd.answers.set("get_persona_tag_frequencies", () => PERSONA_TAGS);
  backEnd.answers.set("list_prompt_chunks_by_persona", () => PERSONA_CHUNKS);
  backEnd.answers.set("list_all_prompt_chunks", () => PERSONA_CHUNKS);
});

function renderBar(personaId: string | null, translations: TagTranslations | null = null) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <TagTranslationsContext.Provider value={translations}>
      <SemanticSearchProvider>
        <FilterProvider>{children}</FilterProvider>
      </SemanticSearchProvider>
    </TagTranslationsContext.Provider>
  );
  return renderInApp(<GalleryFilterBar personaId={personaId} images={[]} />, { wrapper });
}

describe("GalleryFilterBar's tags", () => {
  it("spell and colour a persona's tags as its own chunks do, in the cloud, by category and in the suggestions", async () => {
    renderBar("p-1");
    const cloud = await screen.findByRole("region", { name: "Tag cloud" });
    const chip = await within(cloud).findByRole("button", { name: /zz velvet gown/ });
    expect(chip.textContent).toContain("zz velvet gown");
    expect(chip.getAttribute("data-category")).toBe("subject");
    expect(within(cloud).queryByText("ZZ Velvet Gown")).toBeNull();

    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "velvet" } });
    const suggestions = await screen.findByLabelText("Tag suggestions");
    const suggestion = within(suggestions).getByRole("button", { name: /velvet/ });
    expect(suggestion.textContent).toContain("zz velvet gown");
    const coloured = suggestion.closest<HTMLElement>(".tag-chip-split") ?? suggestion;
    expect(coloured.style.getPropertyValue("--chip-bg")).toContain("--cat-subject-bg");

    fireEvent.click(within(cloud).getByRole("button", { name: "By category" }));
    const grouped = await within(cloud).findByRole("button", { name: /zz velvet gown/ });
    expect(grouped.getAttribute("data-category")).toBe("subject");

    expect(callsOf(backEnd, "get_persona_tag_frequencies")).toEqual([{ personaId: "p-1" }]);
    expect(callsOf(backEnd, "get_tag_catalog")).toEqual([]);
  });

  it("come from the library's catalogue in All Vault and the Inbox", async () => {
    renderBar(null);
    const cloud = await screen.findByRole("region", { name: "Tag cloud" });
    const chip = await within(cloud).findByRole("button", { name: /ZZ Velvet Gown/ });
    expect(chip.getAttribute("data-category")).toBe("attire");
    expect(callsOf(backEnd, "get_tag_catalog")).toEqual([{ personaId: null }]);
    expect(callsOf(backEnd, "get_persona_tag_frequencies")).toEqual([]);
  });

  it("show their translations in the suggestions and the Active Tags as in the cloud, while inline translations are on", async () => {
    const reconciled: string[][] = [];
    const translations: TagTranslations = {
      translations: new Map([["zz velvet gown", "벨벳 드레스"]]),
      reconcileTranslations: async (tags) => void reconciled.push([...tags]),
      saveManualTranslation: async () => {},
      resetTranslation: async () => {},
      revertManualTranslation: async () => null,
    };
    renderBar(null, translations);
    const cloud = await screen.findByRole("region", { name: "Tag cloud" });
    expect((await within(cloud).findByRole("button", { name: /ZZ Velvet Gown/ })).textContent).toContain("벨벳 드레스");

    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "velvet" } });
    const suggestion = within(await screen.findByLabelText("Tag suggestions")).getByRole("button", { name: /velvet/i });
    expect(suggestion.textContent).toContain("벨벳 드레스");

    fireEvent.click(suggestion);
    const active = await screen.findByTitle("Remove ZZ Velvet Gown");
    expect(active.textContent).toContain("벨벳 드레스");
  });
});
