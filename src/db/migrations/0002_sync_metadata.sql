ALTER TABLE personas ADD COLUMN local_updated_at TEXT DEFAULT '1970-01-01 00:00:00';
ALTER TABLE personas ADD COLUMN is_deleted INTEGER DEFAULT 0;
CREATE INDEX idx_personas_sync ON personas(local_updated_at, is_deleted);

ALTER TABLE source_images ADD COLUMN local_updated_at TEXT DEFAULT '1970-01-01 00:00:00';
ALTER TABLE source_images ADD COLUMN is_deleted INTEGER DEFAULT 0;
CREATE INDEX idx_source_images_sync ON source_images(local_updated_at, is_deleted);

ALTER TABLE prompt_chunks ADD COLUMN local_updated_at TEXT DEFAULT '1970-01-01 00:00:00';
ALTER TABLE prompt_chunks ADD COLUMN is_deleted INTEGER DEFAULT 0;
CREATE INDEX idx_prompt_chunks_sync ON prompt_chunks(local_updated_at, is_deleted);

ALTER TABLE prompt_recipes ADD COLUMN local_updated_at TEXT DEFAULT '1970-01-01 00:00:00';
ALTER TABLE prompt_recipes ADD COLUMN is_deleted INTEGER DEFAULT 0;
CREATE INDEX idx_prompt_recipes_sync ON prompt_recipes(local_updated_at, is_deleted);

ALTER TABLE recipe_item_mappings ADD COLUMN local_updated_at TEXT DEFAULT '1970-01-01 00:00:00';
ALTER TABLE recipe_item_mappings ADD COLUMN is_deleted INTEGER DEFAULT 0;
CREATE INDEX idx_recipe_item_mappings_sync ON recipe_item_mappings(local_updated_at, is_deleted);

ALTER TABLE generated_archives ADD COLUMN local_updated_at TEXT DEFAULT '1970-01-01 00:00:00';
ALTER TABLE generated_archives ADD COLUMN is_deleted INTEGER DEFAULT 0;
CREATE INDEX idx_generated_archives_sync ON generated_archives(local_updated_at, is_deleted);

