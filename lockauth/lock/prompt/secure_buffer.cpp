// The password field's buffer in locked, wiped memory: secure_buffer.h
// says what it promises.
#include "secure_buffer.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// Between calls `bytes` never exceeds `max_bytes` and `text[bytes]` is the NUL; `bytes` and
// `chars` leave the NUL out and change together, so "é" adds 2 to one and 1 to the other.
struct _LockauthSecureBuffer {
  GtkEntryBuffer parent;
  char* text;       // NUL-terminated, in a locked mapping of `mapped` bytes
  gsize mapped;
  bool locked;      // false when the system gives no locked memory
  gsize max_bytes;  // room for this many bytes of text, plus the NUL
  gsize bytes;
  guint chars;
};

G_DEFINE_TYPE(LockauthSecureBuffer, lockauth_secure_buffer, GTK_TYPE_ENTRY_BUFFER)

namespace {

// Hands out the buffer's own memory, not a copy, so the next insert or delete changes what the
// caller sees.
const char* get_text(GtkEntryBuffer* buffer, gsize* n_bytes)
{
  auto* self = LOCKAUTH_SECURE_BUFFER(buffer);
  if (n_bytes)
    *n_bytes = self->bytes;
  return self->text;
}

guint get_length(GtkEntryBuffer* buffer)
{
  return LOCKAUTH_SECURE_BUFFER(buffer)->chars;
}

guint insert_text(GtkEntryBuffer* buffer, guint position, const char* chars, guint n_chars)
{
  auto* self = LOCKAUTH_SECURE_BUFFER(buffer);
  // As many whole characters as fit.
  guint fitting = 0;
  gsize size = 0;
  for (const char* at = chars; fitting < n_chars; ++fitting) {
    const char* next = g_utf8_next_char(at);
    const auto step = static_cast<gsize>(next - at);
    // Stops at the first character that would overrun the room, never splitting one: with
    // `max_bytes` 4 and 3 bytes held, "é" would need 5, so nothing goes in and 0 is returned.
    if (self->bytes + size + step > self->max_bytes)
      break;
    size += step;
    at = next;
  }
  if (fitting == 0)
    return 0;
  // A position past the end becomes an append, which keeps the walk over the characters inside the
  // text.
  position = MIN(position, self->chars);
  const auto offset = static_cast<gsize>(g_utf8_offset_to_pointer(self->text, position) - self->text);
  // The + 1 carries the NUL along: putting "X" at 1 in "abc" moves the 3 bytes "bc" and NUL up by
  // one.
  std::memmove(self->text + offset + size, self->text + offset, self->bytes - offset + 1);
  std::memcpy(self->text + offset, chars, size);
  self->bytes += size;
  self->chars += fitting;
  // Emitted once text and counts agree, because handlers may read the buffer back.
  gtk_entry_buffer_emit_inserted_text(buffer, position, chars, fitting);
  return fitting;
}

guint delete_text(GtkEntryBuffer* buffer, guint position, guint n_chars)
{
  auto* self = LOCKAUTH_SECURE_BUFFER(buffer);
  if (position > self->chars)
    position = self->chars;
  if (position + n_chars > self->chars)
    n_chars = self->chars - position;
  if (n_chars == 0)
    return 0;
  const auto start = static_cast<gsize>(g_utf8_offset_to_pointer(self->text, position) - self->text);
  const auto end = static_cast<gsize>(g_utf8_offset_to_pointer(self->text, position + n_chars) - self->text);
  // Closes the gap, NUL included: deleting 2 characters at 1 from "abcd" gives start 1 and end 3,
  // moves "d" and its NUL, and leaves `bytes` at 2.
  std::memmove(self->text + start, self->text + end, self->bytes - end + 1);
  self->bytes -= end - start;
  self->chars -= n_chars;
  // What was moved down leaves copies behind the new end.
  explicit_bzero(self->text + self->bytes + 1, self->max_bytes - self->bytes);
  gtk_entry_buffer_emit_deleted_text(buffer, position, n_chars);
  return n_chars;
}

void finalize(GObject* object)
{
  auto* self = LOCKAUTH_SECURE_BUFFER(object);
  if (self->text) {
    // Wiped while still locked; unlocked first, the pages could be swapped out with the text in
    // them.
    explicit_bzero(self->text, self->mapped);
    if (self->locked)
      munlock(self->text, self->mapped);
    munmap(self->text, self->mapped);
    self->text = nullptr;
  }
  G_OBJECT_CLASS(lockauth_secure_buffer_parent_class)->finalize(object);
}

}  // namespace

static void lockauth_secure_buffer_class_init(LockauthSecureBufferClass* klass)
{
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* buffer = GTK_ENTRY_BUFFER_CLASS(klass);
  buffer->get_text = get_text;
  buffer->get_length = get_length;
  buffer->insert_text = insert_text;
  buffer->delete_text = delete_text;
}

// GObject zeroes the instance, so `text` is null until lockauth_secure_buffer_new sets it, and
// finalize allows for that.
static void lockauth_secure_buffer_init(LockauthSecureBuffer* /*self*/) {}

GtkEntryBuffer* lockauth_secure_buffer_new(gsize max_bytes)
{
  const auto page = static_cast<gsize>(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages with the NUL counted: with 4096-byte pages, 100 gives 4096 and 4096
  // gives 8192.
  const gsize mapped = (max_bytes + 1 + page - 1) / page * page;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return nullptr;
  const bool locked = mlock(memory, mapped) == 0;
  static_cast<void>(madvise(memory, mapped, MADV_DONTDUMP));
  auto* self = LOCKAUTH_SECURE_BUFFER(g_object_new(LOCKAUTH_TYPE_SECURE_BUFFER, nullptr));
  // An anonymous mapping starts zeroed, so this is already an empty, terminated string.
  self->text = static_cast<char*>(memory);
  self->mapped = mapped;
  self->locked = locked;
  self->max_bytes = max_bytes;
  return GTK_ENTRY_BUFFER(self);
}

gboolean lockauth_secure_buffer_is_locked(GtkEntryBuffer* buffer)
{
  return LOCKAUTH_IS_SECURE_BUFFER(buffer) && LOCKAUTH_SECURE_BUFFER(buffer)->locked;
}
