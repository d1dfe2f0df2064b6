import math, sys
rows = quantity = 0
price = 0.0
with open(sys.argv[1] + "/records.csv") as f:
    next(f)
    for line in f:
        fields = line.rstrip("\n").split(",")
        quantity += int(fields[2])
        price += float(fields[3])
        rows += 1
print("rows", rows, "quantity", quantity, "cents", math.floor(price * 100 + 0.5) % 1000000007)
