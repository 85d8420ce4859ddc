"""Benchmark plug-in: three fixed candidates, nothing else."""


def ruvo_plugin_run_process(request):
    return {"candidate": [{"hyoki": request["composition_string"] + str(n)} for n in range(1, 4)]}
