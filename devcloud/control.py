"""The cloud's test controls over plain HTTP, for tests that are not written in Python."""

from dataclasses import asdict
from datetime import timedelta

from .net import Listener
from .web import HttpSession, Refusal, Reply, Traffic, require, route


class Control:
    def __init__(self, cloud, port=0):
        self._cloud = cloud
        self._routes = {
            "POST /publish": self._publish,
            "PUT /publish": self._upload,
            "POST /faults": self._fault,
            "DELETE /faults": lambda _: cloud.traffic.clear_faults(),
            "GET /requests": self._requests,
            "POST /settings": self._settings,
            "POST /plans": lambda request: {"token": cloud.tenant.add_plan(**request.json())},
            "POST /seeds": lambda request: {"path": str(cloud.write_seed(**request.json()))},
            "POST /certificates": self._certificate,
            "GET /launchers": lambda _: cloud.tenant.launchers,
        }
        self._listener = Listener(self._serve, port)
        self.url = f"http://{self._listener.address}"

    def close(self):
        self._listener.close()

    def _serve(self, connection):
        HttpSession(connection, Traffic(), "control", "", self._answer)

    def _answer(self, request):
        # Seeds are written where the caller says, so a page in the developer's browser stays out.
        require("Origin" not in request.headers, 403, "not for web pages")
        try:
            answer = route(request, self._routes)
        except (KeyError, TypeError, ValueError) as error:
            raise Refusal(400, repr(error)) from error
        return Reply.json({} if answer is None else answer)

    def _publish(self, request):
        return self._cloud.publish(**request.json()).metadata()

    def _upload(self, request):
        return self._cloud.publish(content=request.body, **request.query).metadata()

    def _fault(self, request):
        self._cloud.fault(**request.json())

    def _requests(self, request):
        keys = ("service", "host", "client", "method", "path", "query", "status")
        return [
            {key: getattr(seen, key) for key in keys}
            | {"headers": dict(seen.headers), "body": seen.body[:65536].decode(errors="replace")}
            for seen in self._cloud.requests(**request.query)
        ]

    def _settings(self, request):
        cloud = self._cloud
        switches = {
            "clock_skew": (cloud, "clock_skew"),
            "proxy_credentials": (cloud, "proxy_credentials"),
            "tenant_online": (cloud.tenant, "online"),
            "enrolment_pending": (cloud.enrolment, "pending"),
            "reject_certificates": (cloud.edge, "reject_certificates"),
        }
        for name, value in request.json().items():
            setattr(*switches[name], value)

    def _certificate(self, request):
        asked = request.json("domain")
        lifetime = timedelta(days=asked.get("days", 365))
        return asdict(self._cloud.authority.issue(asked["domain"], lifetime=lifetime))
