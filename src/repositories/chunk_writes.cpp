#include "repositories/chunk_writes.h"

#include <atomic>

namespace qn::chunk_writes {

namespace {

std::atomic<Listener*> g_listener{nullptr};

}  // namespace

void set_listener(Listener* listener) { g_listener.store(listener); }

void clear_listener(const Listener* listener) {
  Listener* current = g_listener.load();
  while (current == listener && !g_listener.compare_exchange_weak(current, nullptr)) {
  }
}

void note_chunk_write(const db::Connection& conn) {
  if (Listener* l = g_listener.load()) l->note_chunk_write(conn);
}

void note_chunk_changed(const db::Connection& conn, const std::string& chunk_id) {
  if (Listener* l = g_listener.load()) l->note_chunk_changed(conn, chunk_id);
}

void note_image_chunks_changed(const db::Connection& conn, const std::string& source_image_id) {
  if (Listener* l = g_listener.load()) l->note_image_chunks_changed(conn, source_image_id);
}

uint64_t named_writes(const db::Connection& conn) {
  Listener* l = g_listener.load();
  return l ? l->named_writes(conn) : 0;
}

void note_image_chunks_replaced(const db::Connection& conn, const std::string& source_image_id,
                                std::vector<WrittenChunk> chunks, uint64_t named_before) {
  if (Listener* l = g_listener.load()) {
    l->note_image_chunks_replaced(conn, source_image_id, std::move(chunks), named_before);
  }
}

}  // namespace qn::chunk_writes
