"""Checks each JSON line on standard input against the JSON Schema named by the first argument,
with the jsonschema module. Exit status 1 and a line per fault if any line breaks the schema; 3
when the module is missing."""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit(3)

with open(sys.argv[1], encoding="utf-8") as schema_file:
    schema = json.load(schema_file)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
faults = 0
for number, line in enumerate(sys.stdin, 1):
    for error in validator.iter_errors(json.loads(line)):
        faults += 1
        print(f"line {number}: {error.message[:200]} at {list(error.absolute_path)}")
sys.exit(1 if faults else 0)
