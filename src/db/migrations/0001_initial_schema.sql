CREATE TABLE personas (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE source_images (
    id TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL,
    image_local_path TEXT NOT NULL,
    original_name TEXT,
    metadata TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (persona_id) REFERENCES personas(id) ON DELETE CASCADE
);

CREATE TABLE prompt_chunks (
    id TEXT PRIMARY KEY,
    source_image_id TEXT NOT NULL REFERENCES source_images(id) ON DELETE CASCADE,
    category TEXT NOT NULL,
    text_en TEXT NOT NULL,
    confidence REAL DEFAULT 1.0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE prompt_recipes (
    id TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL,
    parent_recipe_id TEXT,
    title TEXT NOT NULL,
    target_type TEXT DEFAULT 'CUSTOM',
    target_syntax TEXT DEFAULT 'FLUX_DEV',
    assembled_prompt TEXT NOT NULL,
    negative_prompt TEXT,
    custom_prompt_tail TEXT,
    version INTEGER DEFAULT 1,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (persona_id) REFERENCES personas(id) ON DELETE CASCADE,
    FOREIGN KEY (parent_recipe_id) REFERENCES prompt_recipes(id)
);

CREATE TABLE recipe_item_mappings (
    id TEXT PRIMARY KEY,
    recipe_id TEXT NOT NULL,
    chunk_id TEXT NOT NULL,
    order_index INTEGER DEFAULT 0,
    is_active BOOLEAN DEFAULT 1,
    override_text TEXT,
    weight REAL DEFAULT 1.0,
    FOREIGN KEY (recipe_id) REFERENCES prompt_recipes(id) ON DELETE CASCADE,
    FOREIGN KEY (chunk_id) REFERENCES prompt_chunks(id) ON DELETE CASCADE
);

CREATE TABLE generated_archives (
    id TEXT PRIMARY KEY,
    recipe_id TEXT NOT NULL,
    image_local_path TEXT NOT NULL,
    model_name TEXT,
    seed TEXT,
    sampler TEXT,
    cfg_scale REAL,
    steps INTEGER,
    rating INTEGER,
    notes TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (recipe_id) REFERENCES prompt_recipes(id) ON DELETE CASCADE
);

CREATE TABLE app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE INDEX idx_source_images_persona_id ON source_images(persona_id);
CREATE INDEX idx_prompt_chunks_source_image_id ON prompt_chunks(source_image_id);
CREATE INDEX idx_prompt_recipes_persona_id ON prompt_recipes(persona_id);
CREATE INDEX idx_prompt_recipes_parent_recipe_id ON prompt_recipes(parent_recipe_id);
CREATE INDEX idx_recipe_item_mappings_recipe_id ON recipe_item_mappings(recipe_id);
CREATE INDEX idx_recipe_item_mappings_chunk_id ON recipe_item_mappings(chunk_id);
CREATE INDEX idx_generated_archives_recipe_id ON generated_archives(recipe_id);
