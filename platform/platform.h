// The functions the loading program gives the module: the web-configuration daemon with its
// support library, and the configuration store. The module declares them and leaves them
// undefined; the daemon on a router, the development host or a test host defines them.
//
// Rules for every call: the connection handle, the request variables and the reply route are
// opaque and passed back unchanged; texts the host returns are never freed or written by the
// module.
#ifndef IPV6_PLATFORM_PLATFORM_H_
#define IPV6_PLATFORM_PLATFORM_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*HandlerFn)(void *conn, void *vars, void *route);

// Registers |fn| under |name|; the result is not examined by the module.
int qumo_hook_register(const char *name, HandlerFn fn);

// Returns the request variable's text, or |dflt| when the request lacks it. The text stays
// valid until the handler returns. Never null when |dflt| is not null.
const char *websGetVar(void *vars, const char *name, const char *dflt);

// Sends the set reply: wait seconds as decimal text and the fixed text "reserv".
int websSetCfgResponse(void *conn, void *route, const char *wait, const char *reserv);

// Sends the get reply; the module frees |json| as soon as this returns.
int websGetCfgResponse(void *conn, void *route, const char *json);

// Runs the init script with |arg| ("all"); must return.
int run_init_script(const char *arg);

// Fills the cleared 16-byte |buf| with a socket address of |ifname|; kind 8 is the hardware
// address, whose six bytes stand at bytes 2 to 7. Returns 0 on failure.
int getInAddr(const char *ifname, int kind, void *buf);

// MAC address texts, owned by the host.
const char *getLanMac(void);
const char *getWanMac(void);

// Negative when the link of |ifname| is down, zero or positive when it is up.
int get_wan_link_status(const char *ifname);

// Configuration store. Both return nonzero on success and 0 on failure. |buf| holds the
// item's whole value: a 4-byte int, a NUL-terminated text or a whole record.
int apmib_get(int id, void *buf);
int apmib_set(int id, void *buf);

// Commits the working copy; the module passes only 4.
int apmib_update_web(int type);

#ifdef __cplusplus
}
#endif

#endif  // IPV6_PLATFORM_PLATFORM_H_
