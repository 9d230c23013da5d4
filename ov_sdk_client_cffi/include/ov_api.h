/* C interface of the device client: finds the devices on the local networks,
 * reads and changes their identity, interfaces and firmware.
 *
 * Conventions shared by every function:
 * - Every fallible function returns an ov_api_status_t: 0 on success, else one
 *   of the OV_API_STATUS_ codes. On a non-zero status no output parameter and
 *   no text buffer has been written.
 * - Text results are copied, with their terminating NUL, into a buffer the
 *   caller owns. A buffer too small for the whole text gets nothing and the
 *   call returns OV_API_STATUS_BUFFER_TOO_SMALL; the request to the device has
 *   been made by then, and a call with a larger buffer repeats it.
 * - Text passed in is a NUL-terminated byte string; invalid UTF-8 in it is
 *   replaced by U+FFFD. A firmware path is no text: it names the file by its
 *   bytes, exactly as given.
 * - Handles and output pointers are not checked for null unless stated.
 * - The only memory the library hands out is the handles; each is released by
 *   its own destroy function.
 *
 * Thread safety: calls on one device and its interfaces are serialised by the
 * device's connection; different devices run in parallel. Lists, iterators and
 * the client have no lock of their own: read them from several threads, but
 * never destroy a list or advance an iterator while another thread uses it.
 *
 * The cause of a failed call is kept per thread: ov_last_error_message and
 * ov_last_error_cause tell it until the next failure on that thread.
 *
 * Interface version 0.4.0 (0.4.0 added the client options, the last error's
 * cause and cancellable updates). Compiles as C11 and as C++11 or later.
 */
#ifndef OV_API_H
#define OV_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OV_API_EXPORT __attribute__((visibility("default")))
#else
#define OV_API_EXPORT
#endif

#if defined(__cplusplus)
#define OV_API_NOEXCEPT noexcept
#define OV_API_STATIC_ASSERT(condition, message) static_assert(condition, message)
#define OV_API_ALIGNOF(type) alignof(type)
#else
#define OV_API_NOEXCEPT
#define OV_API_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#define OV_API_ALIGNOF(type) _Alignof(type)
#endif

#define OV_API_VERSION_MAJOR 0u
#define OV_API_VERSION_MINOR 4u
#define OV_API_VERSION_PATCH 0u

/* ---- Status codes ------------------------------------------------------ */

typedef uint32_t ov_api_status_t;

#define OV_API_STATUS_SUCCESS 0u
#define OV_API_STATUS_REMOTE_OPERATION_NOT_PERMITTED 10u
#define OV_API_STATUS_REMOTE_OPERATION_FAILED 11u
#define OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_DEVICE 12u
#define OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_INTERFACE 13u
#define OV_API_STATUS_API_NOT_AVAILABLE_IN_PROTOCOL_VERSION 14u
#define OV_API_STATUS_NETWORK_ERROR 102u
/* Also a failure of device discovery itself. */
#define OV_API_STATUS_CONNECTION_ERROR 103u
#define OV_API_STATUS_TCP_STREAM_WRITE_ERROR 105u
#define OV_API_STATUS_TCP_STREAM_READ_ERROR 106u
#define OV_API_STATUS_FILE_OPEN_ERROR 150u
#define OV_API_STATUS_FILE_READ_ERROR 151u
/* An earlier operation on the device's connection failed fatally. */
#define OV_API_STATUS_FAILED_TO_ACQUIRE_LOCK 160u
/* Also an interface status record of unsupported size or version. */
#define OV_API_STATUS_NOT_IMPLEMENTED 200u
#define OV_API_STATUS_BUFFER_TOO_SMALL 201u
#define OV_API_STATUS_CLIENT_SOFTWARE_TOO_OLD 205u
/* An interface status record whose struct_size is 0; client options that
 * are null, have struct_size 0 or name an address that is no "host:port". */
#define OV_API_STATUS_INVALID_ARGUMENT 207u
/* Text that is not valid UTF-8, or a result text containing a NUL byte. */
#define OV_API_STATUS_INVALID_STRING 208u
/* A cancellable update stopped by its token before finalize was sent: the
 * device keeps the firmware it had. Only the _cancellable functions return it. */
#define OV_API_STATUS_CANCELLED 209u
#define OV_API_STATUS_UNSPECIFIED_ERROR 1000u

/* ---- Handles ----------------------------------------------------------- */

typedef struct ov_client_t ov_client_t;
/* The devices of one scan, sorted by EAN, then serial number. */
typedef struct ov_device_list_t ov_device_list_t;
/* Owned by its list; valid until the list is destroyed. */
typedef struct ov_device_t ov_device_t;
typedef struct ov_device_iterator_t ov_device_iterator_t;
/* The interfaces of one device; usable after that device's list is gone. */
typedef struct ov_interface_list_t ov_interface_list_t;
/* Owned by its list; valid until the list is destroyed. */
typedef struct ov_interface_t ov_interface_t;
typedef struct ov_interface_iterator_t ov_interface_iterator_t;

/* ---- Interface values -------------------------------------------------- */

/* Link speed with duplex. */
#define OV_ETH_SPEED_10M_HALF 0x01u
#define OV_ETH_SPEED_10M_FULL 0x02u
#define OV_ETH_SPEED_100M_HALF 0x04u
#define OV_ETH_SPEED_100M_FULL 0x08u
#define OV_ETH_SPEED_1000M_HALF 0x10u
#define OV_ETH_SPEED_1000M_FULL 0x20u

/* Leader/follower role; an interface status only ever reports the first or
 * the third. */
#define OV_ETH_ROLE_LEADER 0x1u
#define OV_ETH_ROLE_LEADER_PREFERRED 0x2u
#define OV_ETH_ROLE_FOLLOWER 0x4u
#define OV_ETH_ROLE_FOLLOWER_PREFERRED 0x8u

/* ov_interface_status_t.interface_type */
#define OV_INTERFACE_TYPE_T1 0u
#define OV_INTERFACE_TYPE_T 2u

/* ov_interface_status_t.link_state */
#define OV_ETH_LINK_STATE_DOWN 0u
#define OV_ETH_LINK_STATE_UP 1u

/* ov_interface_get_tc10_state; a device may report other values, which are
 * passed through. */
#define OV_TC10_STATE_NORMAL 0u
#define OV_TC10_STATE_SLEEP 1u
#define OV_TC10_STATE_SLEEP_FAILED 2u
#define OV_TC10_STATE_SLEEP_ABORTED 3u

/* A configuration, or everything an interface supports. Speed bits above
 * 0x20 and role bits above 0x8 are ignored on input and never set on output. */
typedef struct ov_eth_interface_config_t {
    uint32_t speeds; /* OR of OV_ETH_SPEED_ bits */
    uint32_t roles;  /* OR of OV_ETH_ROLE_ bits */
    bool autoneg;    /* auto-negotiation enabled / supported */
} ov_eth_interface_config_t;

OV_API_STATIC_ASSERT(sizeof(ov_eth_interface_config_t) == 12,
                     "ov_eth_interface_config_t is 12 bytes");
OV_API_STATIC_ASSERT(OV_API_ALIGNOF(ov_eth_interface_config_t) == 4,
                     "ov_eth_interface_config_t is 4-byte aligned");

#define OV_INTERFACE_STATUS_STRUCT_VERSION 1u

/* Prepared by the caller (struct_size = sizeof, struct_version = 1), filled by
 * ov_interface_get_status. */
typedef struct ov_interface_status_t {
    size_t struct_size;
    uint32_t struct_version;
    uint32_t interface_type; /* OV_INTERFACE_TYPE_ */
    uint32_t speed;          /* exactly one OV_ETH_SPEED_ bit */
    uint32_t role;           /* OV_ETH_ROLE_LEADER or OV_ETH_ROLE_FOLLOWER */
    uint32_t link_state;     /* OV_ETH_LINK_STATE_ */
} ov_interface_status_t;

OV_API_STATIC_ASSERT(sizeof(ov_interface_status_t) == 32, "ov_interface_status_t is 32 bytes");
OV_API_STATIC_ASSERT(OV_API_ALIGNOF(ov_interface_status_t) == 8,
                     "ov_interface_status_t is 8-byte aligned");

/* ---- Firmware update --------------------------------------------------- */

/* update_finished results */
#define OV_FIRMWARE_UPDATE_RESULT_SUCCESS 0u
#define OV_FIRMWARE_UPDATE_RESULT_TRANSFER_FAILED 1u
#define OV_FIRMWARE_UPDATE_RESULT_UNKNOWN_ERROR 5u

/* Progress observer of an update. Each callback may be null and is then
 * skipped. They run on the updating thread, inside the update call, while the
 * device is locked: they must not call functions of the same device or its
 * interfaces. The record is read only during the call. */
typedef struct ov_firmware_update_callbacks_t {
    void *user_data; /* first argument of every callback */
    /* Once, before the first chunk: the image size in bytes. */
    void (*update_started)(void *user_data, size_t total_bytes);
    /* After every acknowledged chunk: the bytes sent so far. */
    void (*update_progress)(void *user_data, size_t bytes_sent);
    /* Once, when the transfer ends and the device is asked to install. */
    void (*start_finalizing)(void *user_data);
    /* Once, with the device's verdict: OV_FIRMWARE_UPDATE_RESULT_. */
    void (*update_finished)(void *user_data, uint32_t result);
} ov_firmware_update_callbacks_t;

OV_API_STATIC_ASSERT(sizeof(ov_firmware_update_callbacks_t) == 5 * sizeof(void *),
                     "ov_firmware_update_callbacks_t is five pointers");

/* ---- Version and formatting -------------------------------------------- */

/* Stores the interface version, 0.4.0. */
OV_API_EXPORT void ov_get_api_version(uint32_t *major, uint32_t *minor,
                                      uint32_t *patch) OV_API_NOEXCEPT;
/* Copies the EAN's text form (e.g. "40-12345-67890-1") into the buffer. */
OV_API_EXPORT ov_api_status_t ov_format_ean(uint64_t ean, char *buffer,
                                            size_t buffer_size) OV_API_NOEXCEPT;
/* Copies the serial number, zero-padded to 7 digits, into the buffer. */
OV_API_EXPORT ov_api_status_t ov_format_serial_number(uint64_t serial_number, char *buffer,
                                                      size_t buffer_size) OV_API_NOEXCEPT;

/* ---- Client and scans -------------------------------------------------- */

/* ov_event_t.kind */
#define OV_EVENT_FRAME 1u                      /* a whole frame sent or received */
#define OV_EVENT_DEVICE_OPEN_FAILED 2u         /* a device a scan found or was given could not be opened */
#define OV_EVENT_TIMEOUT_NOT_SET 3u            /* a connection refused a timeout; it works on without */
#define OV_EVENT_CONVERSION_NOT_IMPLEMENTED 4u /* a device's value the library cannot convert */
#define OV_EVENT_NO_INTERFACE_TO_BROWSE 5u     /* a scan found no network interface to browse */

/* ov_event_t.frame_direction */
#define OV_FRAME_SENT 0u
#define OV_FRAME_RECEIVED 1u

/* Something the library has to tell beside a call's result (since 0.4.0).
 * Valid only during the callback: copy what you keep. */
typedef struct ov_event_t {
    size_t struct_size; /* sizeof(ov_event_t) of the library */
    uint32_t kind;      /* OV_EVENT_ */
    /* DEVICE_OPEN_FAILED: the status the failure would be as a call's. */
    ov_api_status_t status;
    /* A line for a person, without line end; what the library prints for the
     * event when printing is left on (empty for events it never prints). */
    const char *message;
    /* DEVICE_OPEN_FAILED: the address as given ("host:port"), empty for a
     * device a scan found; FRAME: the device's address; else empty. */
    const char *address;
    /* FRAME: the frame's bytes, header included; else null and 0. */
    const uint8_t *frame;
    size_t frame_size;
    uint32_t frame_direction; /* FRAME: OV_FRAME_ */
    /* FRAME: the device's serial number, once known; else 0. */
    uint64_t serial_number;
} ov_event_t;

/* Called on the thread that met the event: the calling thread for frames
 * (with the device locked: call no function of that device), a scan's
 * connection threads for devices not opened, several at once. Must be
 * thread-safe. */
typedef void (*ov_event_callback_t)(void *user_data, const ov_event_t *event);

#define OV_CLIENT_OPTIONS_STRUCT_VERSION 1u

/* Prepared by the caller (struct_size = sizeof, struct_version = 1); every
 * field left 0 or null keeps the behaviour of ov_client_create. Read only
 * during ov_client_create_with_options: the texts are copied. */
typedef struct ov_client_options_t {
    size_t struct_size;
    uint32_t struct_version;
    /* Read and write timeout of every device connection, and the limit of
     * each connection attempt, in ms; 0: 1337 ms. */
    uint32_t tcp_timeout_ms;
    /* Devices to open instead of browsing, as "192.0.2.7:4000",
     * "[2001:db8::7]:4000", "[fe80::7%eth0]:4000" or "bench-3.lab:4000".
     * When there are any, every scan opens these (side by side, within one
     * TCP timeout) and browses nothing. */
    const char *const *addresses;
    size_t address_count;
    /* Names of the network interfaces to browse; none: every up,
     * multicast-capable one. */
    const char *const *interfaces;
    size_t interface_count;
    /* Told every event of the client and the devices it opens; may be null. */
    ov_event_callback_t event_callback;
    void *event_user_data;
    /* True: the library writes nothing to standard output (its events
     * reach the callback only). False: it prints the lines it always has. */
    bool print_nothing;
    /* True: OV_EVENT_FRAME events are delivered too. */
    bool frame_events;
} ov_client_options_t;

/* New client (TCP timeout 1.337 s), never null; release with ov_client_destroy. */
OV_API_EXPORT ov_client_t *ov_client_create(void) OV_API_NOEXCEPT;
/* New client with the options (since 0.4.0); stores it, never null, on
 * success. Null options or struct_size 0, or an address that is no
 * "host:port", give OV_API_STATUS_INVALID_ARGUMENT; another struct_size or
 * struct_version, OV_API_STATUS_NOT_IMPLEMENTED. */
OV_API_EXPORT ov_api_status_t ov_client_create_with_options(const ov_client_options_t *options,
                                                            ov_client_t **client) OV_API_NOEXCEPT;
/* Frees the client; lists it made stay valid. */
OV_API_EXPORT void ov_client_destroy(ov_client_t *client) OV_API_NOEXCEPT;
/* Listens for device announcements for 1 s; stores a new list (possibly
 * empty) that the caller releases with ov_device_list_destroy. A client
 * given addresses opens them instead. */
OV_API_EXPORT ov_api_status_t ov_client_scan_for_devices(ov_client_t *client,
                                                         ov_device_list_t **list) OV_API_NOEXCEPT;
/* As ov_client_scan_for_devices, listening for timeout_ms milliseconds (a
 * client given addresses opens them, whatever the timeout). */
OV_API_EXPORT ov_api_status_t ov_client_scan_for_devices_with_timeout(
    ov_client_t *client, ov_device_list_t **list, uint32_t timeout_ms) OV_API_NOEXCEPT;

/* ---- Device lists and iterators ---------------------------------------- */

/* Releases the list and its devices; their interface lists stay usable. */
OV_API_EXPORT void ov_device_list_destroy(ov_device_list_t *list) OV_API_NOEXCEPT;
/* The device at a 0-based position, owned by the list; null past the end or
 * for a null list. */
OV_API_EXPORT ov_device_t *ov_device_list_find_by_index(size_t index,
                                                        ov_device_list_t *list) OV_API_NOEXCEPT;
/* The one device with this serial number (and this EAN, unless ean is null),
 * owned by the list; null when none or several match. list must not be null. */
OV_API_EXPORT ov_device_t *ov_device_list_find_by_info(const uint64_t *ean, uint64_t serial_number,
                                                       ov_device_list_t *list) OV_API_NOEXCEPT;
/* New iterator over the list (which may be null), never null; release with
 * ov_device_iterator_destroy before the list goes. */
OV_API_EXPORT ov_device_iterator_t *ov_device_iterator_create(ov_device_list_t *list)
    OV_API_NOEXCEPT;
/* The next device, owned by the list; null at the end, and from then on. */
OV_API_EXPORT ov_device_t *ov_device_iterator_next(ov_device_iterator_t *iterator)
    OV_API_NOEXCEPT;
/* Frees the iterator, never its list. */
OV_API_EXPORT void ov_device_iterator_destroy(ov_device_iterator_t *iterator) OV_API_NOEXCEPT;

/* ---- Device functions (each but the EAN and serial number asks the device) */

/* Copies the device name into the buffer. */
OV_API_EXPORT ov_api_status_t ov_device_get_name(ov_device_t *device, char *buffer,
                                                 size_t buffer_size) OV_API_NOEXCEPT;
/* Copies the device nickname into the buffer (protocol version 2 devices). */
OV_API_EXPORT ov_api_status_t ov_device_get_nickname(ov_device_t *device, char *buffer,
                                                     size_t buffer_size) OV_API_NOEXCEPT;
/* Sets the device nickname (protocol version 2 devices); nothing is kept. A
 * nickname longer than 127 bytes, which no read could return, is refused with
 * OV_API_STATUS_INVALID_STRING before anything is sent. */
OV_API_EXPORT ov_api_status_t ov_device_set_nickname(ov_device_t *device,
                                                     const char *nickname) OV_API_NOEXCEPT;
/* Copies the PCB revision into the buffer. */
OV_API_EXPORT ov_api_status_t ov_device_get_pcb_revision(ov_device_t *device, char *buffer,
                                                         size_t buffer_size) OV_API_NOEXCEPT;
/* Copies the firmware version into the buffer. */
OV_API_EXPORT ov_api_status_t ov_device_get_firmware_version(ov_device_t *device, char *buffer,
                                                             size_t buffer_size) OV_API_NOEXCEPT;
/* Copies the bootloader version into the buffer. */
OV_API_EXPORT ov_api_status_t ov_device_get_bootloader_version(ov_device_t *device, char *buffer,
                                                               size_t buffer_size)
    OV_API_NOEXCEPT;
/* Stores the feature EAN. */
OV_API_EXPORT ov_api_status_t ov_device_get_feature_ean(ov_device_t *device,
                                                        uint64_t *ean) OV_API_NOEXCEPT;
/* Stores the firmware EAN. */
OV_API_EXPORT ov_api_status_t ov_device_get_firmware_ean(ov_device_t *device,
                                                         uint64_t *ean) OV_API_NOEXCEPT;
/* Stores the EAN read at connection time; no request, always 0. */
OV_API_EXPORT ov_api_status_t ov_device_get_ean(ov_device_t *device,
                                                uint64_t *ean) OV_API_NOEXCEPT;
/* Stores the serial number read at connection time; no request, always 0. */
OV_API_EXPORT ov_api_status_t ov_device_get_serial_number(ov_device_t *device,
                                                          uint64_t *serial_number)
    OV_API_NOEXCEPT;
/* Stores the manufacturing date in whole seconds since 1970-01-01 00:00:00 UTC. */
OV_API_EXPORT ov_api_status_t ov_device_get_manufacturing_date(ov_device_t *device,
                                                               uint64_t *seconds)
    OV_API_NOEXCEPT;
/* Makes the device identify itself. */
OV_API_EXPORT ov_api_status_t ov_device_identify(ov_device_t *device) OV_API_NOEXCEPT;
/* Stores a new list of the device's interfaces (possibly empty), released by
 * the caller with ov_interface_list_destroy. */
OV_API_EXPORT ov_api_status_t ov_device_get_interfaces(ov_device_t *device,
                                                       ov_interface_list_t **list)
    OV_API_NOEXCEPT;
/* Replaces the firmware with the image; callbacks may be null. The image is
 * read only during the call. An image the device did not take whole gives
 * OV_API_STATUS_REMOTE_OPERATION_FAILED, whatever it answers to finalize. */
OV_API_EXPORT ov_api_status_t ov_device_update_firmware_from_blob(
    ov_device_t *device, const uint8_t *image, size_t image_size,
    const ov_firmware_update_callbacks_t *callbacks) OV_API_NOEXCEPT;
/* Replaces the firmware with the file's content, read whole before the device
 * is asked; callbacks may be null. Anything but a regular file of at most
 * 4294967295 bytes gives OV_API_STATUS_FILE_READ_ERROR. */
OV_API_EXPORT ov_api_status_t ov_device_update_firmware_from_path(
    ov_device_t *device, const char *path,
    const ov_firmware_update_callbacks_t *callbacks) OV_API_NOEXCEPT;

/* ---- Cancelling an update (since 0.4.0) -------------------------------- */

typedef struct ov_cancel_token_t ov_cancel_token_t;

/* New token, not set, never null; release with ov_cancel_token_destroy once
 * no update uses it. One token may serve several updates. */
OV_API_EXPORT ov_cancel_token_t *ov_cancel_token_create(void) OV_API_NOEXCEPT;
/* Sets the token: every update given it stops before its next chunk. Safe
 * from any thread, from a progress callback and from a signal handler. */
OV_API_EXPORT void ov_cancel_token_cancel(ov_cancel_token_t *token) OV_API_NOEXCEPT;
/* Whether the token has been set. */
OV_API_EXPORT bool ov_cancel_token_is_cancelled(const ov_cancel_token_t *token) OV_API_NOEXCEPT;
OV_API_EXPORT void ov_cancel_token_destroy(ov_cancel_token_t *token) OV_API_NOEXCEPT;

/* As ov_device_update_firmware_from_blob, stopping before the next chunk once
 * the token (which may be null) is set: then finalize is not sent, the
 * device keeps its firmware, and the call returns OV_API_STATUS_CANCELLED. */
OV_API_EXPORT ov_api_status_t ov_device_update_firmware_from_blob_cancellable(
    ov_device_t *device, const uint8_t *image, size_t image_size,
    const ov_firmware_update_callbacks_t *callbacks, const ov_cancel_token_t *cancel) OV_API_NOEXCEPT;
/* As ov_device_update_firmware_from_path, cancelled as the above. */
OV_API_EXPORT ov_api_status_t ov_device_update_firmware_from_path_cancellable(
    ov_device_t *device, const char *path, const ov_firmware_update_callbacks_t *callbacks,
    const ov_cancel_token_t *cancel) OV_API_NOEXCEPT;

/* ---- The last error of this thread (since 0.4.0) ----------------------- */

/* ov_last_error_cause */
#define OV_ERROR_CAUSE_OTHER 0u
/* The device did not answer within the TCP timeout. */
#define OV_ERROR_CAUSE_TIMEOUT 1u
/* The device closed (or reset) the connection. */
#define OV_ERROR_CAUSE_CONNECTION_CLOSED 2u
/* The device answered to refuse: an error response, a failing service
 * status, a rejected firmware chunk. */
#define OV_ERROR_CAUSE_REFUSED_BY_DEVICE 3u
/* The device's answer makes no sense: a wrong response code, a payload too
 * short for its fields. */
#define OV_ERROR_CAUSE_MALFORMED_ANSWER 4u

/* Copies the text of the last failed call on this thread, as ov_client shows
 * it (e.g. "Failed to read from a TCP stream with error: Failed to read
 * packet header"), with its NUL; "" before any failure. written, unless
 * null, gets the bytes the text needs with its NUL, also when the buffer is
 * too small (OV_API_STATUS_BUFFER_TOO_SMALL, nothing copied). Never changes
 * the last error itself. */
OV_API_EXPORT ov_api_status_t ov_last_error_message(char *buffer, size_t size,
                                                   size_t *written) OV_API_NOEXCEPT;
/* Why the last failed call on this thread failed, OV_ERROR_CAUSE_: a read
 * from a device that timed out and one the device closed return the same
 * OV_API_STATUS_TCP_STREAM_READ_ERROR, and differ here; so do a refusal and
 * a malformed answer, which may share a status too. */
OV_API_EXPORT uint32_t ov_last_error_cause(void) OV_API_NOEXCEPT;

/* ---- Interface lists and iterators ------------------------------------- */

/* Releases the list and its interfaces; the device connection closes once
 * neither its device nor any interface of it is left. */
OV_API_EXPORT void ov_interface_list_destroy(ov_interface_list_t *list) OV_API_NOEXCEPT;
/* New iterator over the list (which may be null), never null; release with
 * ov_interface_iterator_destroy before the list goes. */
OV_API_EXPORT ov_interface_iterator_t *ov_interface_iterator_create(ov_interface_list_t *list)
    OV_API_NOEXCEPT;
/* The next interface, owned by the list; null at the end, and from then on. */
OV_API_EXPORT ov_interface_t *ov_interface_iterator_next(ov_interface_iterator_t *iterator)
    OV_API_NOEXCEPT;
/* Frees the iterator, never its list. */
OV_API_EXPORT void ov_interface_iterator_destroy(ov_interface_iterator_t *iterator)
    OV_API_NOEXCEPT;

/* ---- Interface functions (each asks the device) ------------------------ */

/* Copies the interface nickname into the buffer. */
OV_API_EXPORT ov_api_status_t ov_interface_get_nickname(ov_interface_t *interface, char *buffer,
                                                        size_t buffer_size) OV_API_NOEXCEPT;
/* Sets the interface nickname; nothing is kept. A nickname longer than 127
 * bytes is refused with OV_API_STATUS_INVALID_STRING before anything is sent. */
OV_API_EXPORT ov_api_status_t ov_interface_set_nickname(ov_interface_t *interface,
                                                        const char *nickname) OV_API_NOEXCEPT;
/* Makes the interface identify itself. */
OV_API_EXPORT ov_api_status_t ov_interface_identify(ov_interface_t *interface) OV_API_NOEXCEPT;
/* Fills the caller-prepared record. The device is asked before the record is
 * checked: struct_size 0 gives OV_API_STATUS_INVALID_ARGUMENT; another size
 * than 32, or a struct_version other than 1, OV_API_STATUS_NOT_IMPLEMENTED. */
OV_API_EXPORT ov_api_status_t ov_interface_get_status(ov_interface_t *interface,
                                                      ov_interface_status_t *status)
    OV_API_NOEXCEPT;
/* Stores the configuration in force. */
OV_API_EXPORT ov_api_status_t ov_interface_eth_get_config(ov_interface_t *interface,
                                                          ov_eth_interface_config_t *config)
    OV_API_NOEXCEPT;
/* Stores every speed and role the interface supports, and whether it can
 * auto-negotiate. */
OV_API_EXPORT ov_api_status_t ov_interface_eth_get_supported_configs(
    ov_interface_t *interface, ov_eth_interface_config_t *configs) OV_API_NOEXCEPT;
/* Applies the configuration. */
OV_API_EXPORT ov_api_status_t ov_interface_eth_set_config(ov_interface_t *interface,
                                                          ov_eth_interface_config_t config)
    OV_API_NOEXCEPT;
/* Stores the TC10 state, OV_TC10_STATE_ (protocol version 2 devices). */
OV_API_EXPORT ov_api_status_t ov_interface_get_tc10_state(ov_interface_t *interface,
                                                          uint32_t *state) OV_API_NOEXCEPT;
/* Sends TC10 wake when wake is true, sleep when false (protocol version 2
 * devices). */
OV_API_EXPORT ov_api_status_t ov_interface_send_tc10_command(ov_interface_t *interface,
                                                             bool wake) OV_API_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* OV_API_H */
