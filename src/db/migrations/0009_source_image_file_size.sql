ALTER TABLE source_images ADD COLUMN file_size_bytes INTEGER;
