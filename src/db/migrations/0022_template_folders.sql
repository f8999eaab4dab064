CREATE TABLE template_folders (
    id TEXT PRIMARY KEY,
    parent_id TEXT,
    name TEXT NOT NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    local_updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    is_deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_template_folders_parent_id ON template_folders(parent_id);
ALTER TABLE prompt_templates ADD COLUMN folder_id TEXT;
ALTER TABLE prompt_templates ADD COLUMN persona_ids_json TEXT NOT NULL DEFAULT '[]';
CREATE INDEX idx_prompt_templates_folder_id ON prompt_templates(folder_id);
