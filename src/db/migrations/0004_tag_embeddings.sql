CREATE TABLE tag_embeddings (
    tag_key TEXT PRIMARY KEY,
    tag_text TEXT NOT NULL,
    model_id TEXT NOT NULL,
    dim INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_tag_embeddings_model_id ON tag_embeddings(model_id);
