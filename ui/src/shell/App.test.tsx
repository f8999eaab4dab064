import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "./App";

describe("App", () => {
  it("renders the application frame", () => {
    render(<App />);
    expect(screen.getByRole("main").textContent).toContain("QuillNook");
  });
});
