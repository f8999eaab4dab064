// A generated template library for the template benchmarks: folders three levels deep and
// templates of many tags spread over them, the same for a seed. The Chromium benchmark writes
// it into a data folder with sqlite3; the page-side benchmark builds its tree in memory.
const CATEGORIES = [
  "SUBJECT",
  "HAIR_STYLE",
  "FACIAL_FEATURES",
  "ATTIRE_DETAILS",
  "ACTION_POSE",
  "ENVIRONMENT",
  "LIGHTING_COLOR",
  "STYLE_MEDIUM",
  "MY_OWN",
  null,
];
const WORDS = [
  "golden",
  "portrait",
  "cinematic",
  "soft",
  "light",
  "lens",
  "grain",
  "studio",
  "neon",
  "forest",
  "rain",
  "velvet",
  "smile",
  "braid",
  "coat",
  "mist",
  "dusk",
  "chrome",
  "paper",
  "ink",
];

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const uuid = (kind, n) => `${kind}${String(n).padStart(7, "0")}-0000-4000-8000-000000000000`;
const stamp = (seconds) => new Date(Date.UTC(2025, 0, 1) + seconds * 1000).toISOString().slice(0, 19).replace("T", " ");

/** 100 top-level folders with 3 children each, each child with 2 more (1,000 in all by default). */
export function templateLibrary({ folders = 1000, templates = 10000, tags = 30, seed = 7 } = {}) {
  const next = random(seed);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const folderRows = [];
  const top = Math.max(1, Math.round(folders / 10));
  for (let index = 0; index < folders; index++) {
    const parent =
      index < top ? null : index < top * 4 ? folderRows[(index - top) % top].id : folderRows[top + ((index - top * 4) % (top * 3))].id;
    const at = stamp(index);
    folderRows.push({
      id: uuid("f", index),
      parentId: parent,
      name: `${pick(WORDS)} ${index}`,
      createdAt: at,
      updatedAt: at,
      localUpdatedAt: at,
      isDeleted: false,
    });
  }
  const templateRows = [];
  for (let index = 0; index < templates; index++) {
    const tagList = [];
    for (let tag = 0; tag < tags; tag++) {
      const text = tag % 11 === 5 ? `{${pick(WORDS)}}` : `${pick(WORDS)} ${pick(WORDS)}`;
      tagList.push({
        text,
        category: pick(CATEGORIES),
        translation: tag % 3 === 0 ? `${text} (t)` : null,
      });
    }
    const variables = [...new Set(tagList.filter((tag) => tag.text.startsWith("{")).map((tag) => tag.text.slice(1, -1)))];
    const at = stamp(100000 + index * 7);
    templateRows.push({
      id: uuid("t", index),
      title: `${pick(WORDS)} ${pick(WORDS)} ${index}`,
      description: index % 4 === 0 ? `note ${index}` : null,
      tags: tagList,
      variables,
      folderId: next() < 0.2 ? null : pick(folderRows).id,
      personaId: null,
      createdAt: at,
      updatedAt: index % 5 === 0 ? stamp(200000 + index) : at,
      localUpdatedAt: at,
      isDeleted: false,
    });
  }
  // The store lists templates newest first.
  templateRows.reverse();
  return { folders: folderRows, templates: templateRows };
}

const text = (value) => (value === null ? "NULL" : `'${String(value).replace(/'/g, "''")}'`);

/** INSERT statements of a library, in one transaction. */
export function templateLibrarySql({ folders, templates }) {
  const lines = ["BEGIN;"];
  for (const f of folders) {
    lines.push(
      `INSERT INTO template_folders (id, parent_id, name, created_at, updated_at, local_updated_at, is_deleted) VALUES (${text(f.id)}, ${text(f.parentId)}, ${text(f.name)}, ${text(f.createdAt)}, ${text(f.updatedAt)}, ${text(f.localUpdatedAt)}, 0);`,
    );
  }
  for (const t of templates) {
    lines.push(
      `INSERT INTO prompt_templates (id, title, description, tags_json, variables_json, folder_id, persona_id, created_at, updated_at, local_updated_at, is_deleted) VALUES (${text(t.id)}, ${text(t.title)}, ${text(t.description)}, ${text(JSON.stringify(t.tags))}, ${text(JSON.stringify(t.variables))}, ${text(t.folderId)}, NULL, ${text(t.createdAt)}, ${text(t.updatedAt)}, ${text(t.localUpdatedAt)}, 0);`,
    );
  }
  lines.push("COMMIT;");
  return lines.join("\n");
}
