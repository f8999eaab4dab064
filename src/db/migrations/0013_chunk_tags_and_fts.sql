CREATE TABLE chunk_tags (
    chunk_id TEXT NOT NULL REFERENCES prompt_chunks(id) ON DELETE CASCADE,
    tag_key TEXT NOT NULL,
    tag_en TEXT NOT NULL,
    PRIMARY KEY (chunk_id, tag_key)
) WITHOUT ROWID;
CREATE INDEX idx_chunk_tags_tag_key ON chunk_tags(tag_key);
CREATE INDEX idx_chunk_tags_chunk_id ON chunk_tags(chunk_id);

-- Split each chunk's text on commas, trim ' .;:!?' at both ends, skip empty tokens;
-- the first spelling of a key wins.
WITH RECURSIVE split(chunk_id, token, rest, pos) AS (
    SELECT id, NULL, text_en || ',', 0 FROM prompt_chunks
    UNION ALL
    SELECT chunk_id,
           substr(rest, 1, instr(rest, ',') - 1),
           substr(rest, instr(rest, ',') + 1),
           pos + 1
    FROM split
    WHERE rest <> ''
),
tokens AS (
    SELECT chunk_id, trim(token, ' .;:!?') AS tag, pos
    FROM split
    WHERE token IS NOT NULL
)
INSERT OR IGNORE INTO chunk_tags (chunk_id, tag_key, tag_en)
SELECT chunk_id, lower(tag), tag
FROM tokens
WHERE tag <> ''
ORDER BY chunk_id, pos;

CREATE VIRTUAL TABLE prompt_chunks_fts USING fts5(chunk_id UNINDEXED, text_en);

-- Each full-text row shares the chunk's rowid, so the triggers touch one row by key
-- instead of scanning the index for chunk_id.
INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
SELECT rowid, id, text_en FROM prompt_chunks;

CREATE TRIGGER trg_prompt_chunks_fts_insert AFTER INSERT ON prompt_chunks BEGIN
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en) VALUES (new.rowid, new.id, new.text_en);
END;

CREATE TRIGGER trg_prompt_chunks_fts_update AFTER UPDATE OF text_en ON prompt_chunks BEGIN
    DELETE FROM prompt_chunks_fts WHERE rowid = old.rowid;
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en) VALUES (new.rowid, new.id, new.text_en);
END;

CREATE TRIGGER trg_prompt_chunks_fts_delete AFTER DELETE ON prompt_chunks BEGIN
    DELETE FROM prompt_chunks_fts WHERE rowid = old.rowid;
END;

CREATE INDEX idx_source_images_created_at ON source_images(created_at DESC, id DESC);
