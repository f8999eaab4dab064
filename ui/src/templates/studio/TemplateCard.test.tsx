import { screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { PromptTemplate } from "../../ipc";
import { setTransport } from "../../ipc/transport";
import { installFakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { localTimestamp } from "./studioFormat";
import { TemplateCard } from "./TemplateCard";

const tag = (category: string | null) => ({ text: "t", category, translation: null });
const template = (tags: PromptTemplate["tags"], variables: string[], updatedAt = "2025-03-03 09:05:07"): PromptTemplate => ({
  id: "1",
  title: "Look",
  description: null,
  tags,
  variables,
  folderId: null,
  personaId: null,
  createdAt: "2025-03-03 09:05:07",
  updatedAt,
  localUpdatedAt: updatedAt,
  isDeleted: false,
});

beforeEach(() => void installFakeBackEnd());
afterEach(() => setTransport(null));

describe("a template card", () => {
  it.each([
    [[tag(null)], [], "1 tag"],
    [[], [], "0 tags"],
    [[tag("SUBJECT"), tag("SUBJECT")], ["a"], "2 tags · 1 variable"],
    [[tag(null), tag(null), tag(null)], ["a", "b"], "3 tags · 2 variables"],
  ])("counts %j with variables %j as %j", (tags, variables, text) => {
    renderInApp(<TemplateCard template={template(tags, variables)} />);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("shows at most six dots, one per distinct category in order, none for tags without one", () => {
    const categories = ["SUBJECT", null, "SUBJECT", "A", "B", "C", "D", "E", "F"];
    const { container } = renderInApp(<TemplateCard template={template(categories.map(tag), [])} />);
    const dots = [...container.querySelectorAll(".template-card-dot")].map((dot) => dot.getAttribute("title"));
    expect(dots).toEqual(["Subject", "A", "B", "C", "D", "E"]);
  });

  it("says Created while never changed, Updated after, in local time", () => {
    const { rerender, container } = renderInApp(<TemplateCard template={template([], [])} />);
    expect(container.querySelector(".template-card-date .long")?.textContent).toBe(`Created ${localTimestamp("2025-03-03 09:05:07")}`);
    rerender(<TemplateCard template={template([], [], "2025-04-05 06:07:08")} />);
    expect(container.querySelector(".template-card-date .long")?.textContent).toBe(`Updated ${localTimestamp("2025-04-05 06:07:08")}`);
    expect(container.querySelector(".template-card-date .short")?.textContent).toBe(
      `Updated ${localTimestamp("2025-04-05 06:07:08").slice(5, 16)}`,
    );
  });

  it.each([
    ["2025-03-03 09:05:07", /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/],
    ["2025-03-03T09:05:07Z", /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/],
    ["not a time", /^not a time$/],
  ])("reads the stored time %j", (stored, shape) => {
    expect(localTimestamp(stored)).toMatch(shape);
  });
});
