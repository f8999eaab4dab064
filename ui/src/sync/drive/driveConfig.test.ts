// @vitest-environment node
import { describe, expect, it } from "vitest";
import { driveClientFromBuild, GOOGLE_DRIVE_CONFIG, HAS_GOOGLE_DRIVE_CLIENT } from "./driveConfig";

describe("the sign-in client from the build", () => {
  it.each([
    ["both given", "id.apps.googleusercontent.com", "GOCSPX-s", { clientId: "id.apps.googleusercontent.com", clientSecret: "GOCSPX-s" }],
    ["blanks around them", "  id  ", " s ", { clientId: "id", clientSecret: "s" }],
    ["no id", undefined, "s", null],
    ["a blank secret", "id", "   ", null],
    ["neither", undefined, undefined, null],
  ])("%s", (_name, id, secret, client) => {
    expect(driveClientFromBuild(id, secret)).toEqual(client);
  });

  it("is the test client in a test build", () => {
    expect(HAS_GOOGLE_DRIVE_CLIENT).toBe(true);
    expect(GOOGLE_DRIVE_CONFIG.clientId).toMatch(/quillnooktestclient/);
  });
});
