// @vitest-environment node
// The real wrapper and runtime in Node, on the model fixture, with the hub out of reach.
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { configureEmbeddingRuntime, embedSearchQuery, embedTagPassages } from "./embeddingModel";
import { rankTagSearch } from "./rankTagSearch";
import { rankBySimilarity, tagKeyOf } from "./vectors";

const FIXTURE = fileURLToPath(new URL("../../../../tests/fixtures/embedding_model/", import.meta.url));

describe("embedding model wrapper", () => {
  it("ranks a tag of the same meaning above the floor and an unrelated one out", async () => {
    configureEmbeddingRuntime({ allowRemoteModels: false, localModelPath: FIXTURE });
    const tags = ["red dress", "blue hair", "bored"];
    const vectors = await embedTagPassages(tags);
    expect(vectors.map((v) => Math.hypot(...v))).toEqual(tags.map(() => expect.closeTo(1, 5)));
    const query = await embedSearchQuery("scarlet frock");
    const scores = new Map(rankBySimilarity(query, new Map(tags.map((tag, i) => [tagKeyOf(tag), vectors[i]])), tags.length));
    const results = rankTagSearch(
      "scarlet frock",
      tags.map((tag) => ({ tag, count: 1 })),
      { semanticScores: scores },
    );
    expect(results.map((r) => [r.tag, r.matchKind])).toEqual([["red dress", "semantic"]]);
    expect(scores.get("red dress")).toBeGreaterThanOrEqual(0.74);
  });
});
