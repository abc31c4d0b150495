// The text of the lock's password field, in memory that is never swapped
// out nor dumped, wiped whenever text leaves it and when the buffer goes.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define LOCKAUTH_TYPE_SECURE_BUFFER (lockauth_secure_buffer_get_type())
G_DECLARE_FINAL_TYPE(LockauthSecureBuffer, lockauth_secure_buffer, LOCKAUTH, SECURE_BUFFER, GtkEntryBuffer)

// A buffer that holds at most `max_bytes` bytes of UTF-8 (whole characters
// only; what does not fit is not inserted). Null when no locked memory can
// be had.
GtkEntryBuffer* lockauth_secure_buffer_new(gsize max_bytes);

G_END_DECLS
