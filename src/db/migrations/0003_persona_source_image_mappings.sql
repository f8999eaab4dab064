CREATE TABLE persona_source_image_mappings (
    id TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES personas(id) ON DELETE CASCADE,
    source_image_id TEXT NOT NULL REFERENCES source_images(id) ON DELETE CASCADE,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    local_updated_at TEXT DEFAULT '1970-01-01 00:00:00',
    is_deleted INTEGER DEFAULT 0,
    UNIQUE (persona_id, source_image_id)
);
CREATE INDEX idx_persona_source_image_mappings_sync
    ON persona_source_image_mappings(local_updated_at, is_deleted);
CREATE INDEX idx_persona_source_image_mappings_by_image
    ON persona_source_image_mappings(source_image_id);

-- Every existing image, tombstoned ones included, keeps its persona as a mapping.
INSERT INTO persona_source_image_mappings
    (id, persona_id, source_image_id, created_at, local_updated_at, is_deleted)
SELECT lower(hex(randomblob(16))), persona_id, id, created_at, local_updated_at, is_deleted
FROM source_images;

-- SQLite cannot drop a column that a foreign key uses: rebuild the table without it.
CREATE TABLE source_images_new (
    id TEXT PRIMARY KEY,
    image_local_path TEXT NOT NULL,
    original_name TEXT,
    metadata TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    local_updated_at TEXT DEFAULT '1970-01-01 00:00:00',
    is_deleted INTEGER DEFAULT 0
);
INSERT INTO source_images_new
    (id, image_local_path, original_name, metadata, created_at, local_updated_at, is_deleted)
SELECT id, image_local_path, original_name, metadata, created_at, local_updated_at, is_deleted
FROM source_images;
DROP TABLE source_images;
ALTER TABLE source_images_new RENAME TO source_images;
CREATE INDEX idx_source_images_sync ON source_images(local_updated_at, is_deleted);
