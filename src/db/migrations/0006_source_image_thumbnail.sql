ALTER TABLE source_images ADD COLUMN thumbnail_local_path TEXT;
