// The eight request handlers. Each takes the connection handle, the request variables and the
// reply route, sends at most one reply and returns its result (see the handler's source).
#ifndef IPV6_MODULE_HANDLERS_H_
#define IPV6_MODULE_HANDLERS_H_

#define IPV6_EXPORT extern "C" __attribute__((visibility("default")))

IPV6_EXPORT int module_init(void);

IPV6_EXPORT int getIPv6Status(void *conn, void *vars, void *route);
IPV6_EXPORT int getIPv6StaInfo(void *conn, void *vars, void *route);
IPV6_EXPORT int setIPv6RadvdCfg(void *conn, void *vars, void *route);
IPV6_EXPORT int setIPv6WanCfg(void *conn, void *vars, void *route);
IPV6_EXPORT int getIPv6Cfg(void *conn, void *vars, void *route);
IPV6_EXPORT int setDhcpv6sCfg(void *conn, void *vars, void *route);
IPV6_EXPORT int setTunnel6(void *conn, void *vars, void *route);
IPV6_EXPORT int setIPv6WanCfgRelease(void *conn, void *vars, void *route);

#endif  // IPV6_MODULE_HANDLERS_H_
