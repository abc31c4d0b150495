// The text of the lock's password field, in memory that is never swapped
// out nor dumped, wiped whenever text leaves it and when the buffer goes.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define LOCKAUTH_TYPE_SECURE_BUFFER (lockauth_secure_buffer_get_type())
G_DECLARE_FINAL_TYPE(LockauthSecureBuffer, lockauth_secure_buffer, LOCKAUTH, SECURE_BUFFER, GtkEntryBuffer)

// A buffer that holds at most `max_bytes` bytes of UTF-8 (whole characters
// only; what does not fit is not inserted). Null when no memory can be had
// at all; when the system gives no locked memory (ulimit -l), the text is
// still kept out of core dumps and wiped, but may be swapped out.
GtkEntryBuffer* lockauth_secure_buffer_new(gsize max_bytes);

// Whether the buffer's text is in locked memory.
gboolean lockauth_secure_buffer_is_locked(GtkEntryBuffer* buffer);

G_END_DECLS
