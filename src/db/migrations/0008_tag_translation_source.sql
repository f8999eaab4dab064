ALTER TABLE tag_translations ADD COLUMN source TEXT NOT NULL DEFAULT 'local_llm';
