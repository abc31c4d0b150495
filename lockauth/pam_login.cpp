#include "pam_login.h"

#include <security/pam_appl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lockauth {
namespace {

constexpr char kService[] = "login";
// Bounds for the user-database lookup buffer.
constexpr size_t kFirstBufferSize = 1024;
constexpr size_t kLargestBufferSize = size_t{1} << 20;

// What the conversation answers with and whom it tells about messages.
struct Conversation {
  const char* password;
  const MessageSink* sink;
};

// Overwrites the C string `text` and frees it; null is allowed.
void wipe_and_free(char* text)
{
  if (text) {
    explicit_bzero(text, std::strlen(text));
    std::free(text);
  }
}

void free_responses(pam_response* responses, int count)
{
  for (int i = 0; i < count; ++i)
    wipe_and_free(responses[i].resp);
  std::free(responses);
}

// Answers every prompt with a copy of the password and every information or
// error message with nothing, passing the message on to the sink. The
// response array is fresh on each call and reaches PAM only when every
// message was answered: Linux-PAM frees whatever `resp` holds, even when the
// conversation fails.
int conversation(int num_msg, const pam_message** msg, pam_response** resp, void* appdata_ptr)
{
  if (!resp)
    return PAM_CONV_ERR;
  *resp = nullptr;
  if (num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG || !msg || !appdata_ptr)
    return PAM_CONV_ERR;

  const auto* context = static_cast<const Conversation*>(appdata_ptr);
  auto* responses = static_cast<pam_response*>(std::calloc(static_cast<size_t>(num_msg), sizeof(pam_response)));
  if (!responses)
    return PAM_BUF_ERR;

  for (int i = 0; i < num_msg; ++i) {
    if (!msg[i]) {
      free_responses(responses, num_msg);
      return PAM_CONV_ERR;
    }
    switch (msg[i]->msg_style) {
    case PAM_PROMPT_ECHO_OFF:
    case PAM_PROMPT_ECHO_ON:
      responses[i].resp = strdup(context->password);
      if (!responses[i].resp) {
        free_responses(responses, num_msg);
        return PAM_BUF_ERR;
      }
      break;
    case PAM_ERROR_MSG:
    case PAM_TEXT_INFO:
      if (context->sink && msg[i]->msg)
        context->sink->message(context->sink->context, msg[i]->msg_style, msg[i]->msg);
      break;
    default:
      free_responses(responses, num_msg);
      return PAM_CONV_ERR;
    }
  }
  *resp = responses;
  return PAM_SUCCESS;
}

// Copies the login name of the process's real user into `name` (of `size`
// bytes). False when the user database has no entry for the user or the name
// does not fit.
bool current_user_name(char* name, size_t size)
{
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t length = suggested > 0 ? static_cast<size_t>(suggested) : kFirstBufferSize;
  for (;;) {
    char* buffer = static_cast<char*>(std::malloc(length));
    if (!buffer)
      return false;
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, buffer, length, &found);
    if (error == ERANGE && length < kLargestBufferSize) {
      std::free(buffer);
      length *= 2;
      continue;
    }
    const size_t nameLength = error == 0 && found && found->pw_name ? std::strlen(found->pw_name) : size;
    const bool copied = nameLength < size;
    if (copied)
      std::memcpy(name, found->pw_name, nameLength + 1);
    std::free(buffer);
    return copied;
  }
}

// Asks the lock's user every prompt and passes every message on. The
// response array is fresh on each call and reaches PAM only when every
// message was answered; each answer is read into locked memory, copied for
// PAM, and wiped.
int lock_conversation(int num_msg, const pam_message** msg, pam_response** resp, void* appdata_ptr)
{
  if (!resp)
    return PAM_CONV_ERR;
  *resp = nullptr;
  if (num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG || !msg || !appdata_ptr)
    return PAM_CONV_ERR;
  const auto& user = *static_cast<const LockConversation*>(appdata_ptr);
  auto* responses = static_cast<pam_response*>(std::calloc(static_cast<size_t>(num_msg), sizeof(pam_response)));
  if (!responses)
    return PAM_BUF_ERR;
  static char answer[PAM_MAX_RESP_SIZE];  // one at a time, never swapped out
  static_cast<void>(mlock(answer, sizeof answer));
  for (int i = 0; i < num_msg; ++i) {
    const int style = msg[i] ? msg[i]->msg_style : -1;
    const bool prompt = style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON;
    const bool message = style == PAM_ERROR_MSG || style == PAM_TEXT_INFO;
    int status = prompt || message ? PAM_SUCCESS : PAM_CONV_ERR;  // no message, or one of a kind not asked here
    if (prompt) {
      if (!user.prompt(user.context, style, msg[i]->msg ? msg[i]->msg : "", answer, sizeof answer))
        status = PAM_CONV_ERR;
      else if (!(responses[i].resp = strdup(answer)))
        status = PAM_BUF_ERR;
      explicit_bzero(answer, sizeof answer);
    } else if (message && msg[i]->msg) {
      user.message(user.context, style, msg[i]->msg);
    }
    if (status != PAM_SUCCESS) {
      free_responses(responses, num_msg);
      return status;
    }
  }
  *resp = responses;
  return PAM_SUCCESS;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a service and a display are both C strings
int authenticate_for_lock(const char* service, const char* tty, const LockConversation& conversation)
{
  char user[LOGIN_NAME_MAX + 1];
  if (!current_user_name(user, sizeof user))
    return PAM_USER_UNKNOWN;
  const pam_conv conv{lock_conversation, const_cast<LockConversation*>(&conversation)};  // NOLINT(cppcoreguidelines-pro-type-const-cast): PAM's appdata is not const
  pam_handle_t* handle = nullptr;
  int status = pam_start(service, user, &conv, &handle);
  if (status != PAM_SUCCESS)
    return status;
  if (tty && *tty)
    static_cast<void>(pam_set_item(handle, PAM_TTY, tty));
  status = pam_authenticate(handle, 0);
  if (status == PAM_SUCCESS) {
    const int refreshed = pam_setcred(handle, PAM_REFRESH_CRED);
    if (refreshed != PAM_SUCCESS && conversation.refresh_failed)
      conversation.refresh_failed(conversation.context, pam_strerror(handle, refreshed));
  }
  pam_end(handle, status);
  return status;
}

int authenticate_current_user(const char* password, const MessageSink* sink)
{
  char user[LOGIN_NAME_MAX + 1];
  if (!current_user_name(user, sizeof user))
    return PAM_USER_UNKNOWN;

  Conversation context{password, sink};
  const pam_conv conv{conversation, &context};
  pam_handle_t* handle = nullptr;
  int status = pam_start(kService, user, &conv, &handle);
  if (status != PAM_SUCCESS)
    return status;
  status = pam_authenticate(handle, 0);
  pam_end(handle, status);
  return status;
}

}  // namespace lockauth
