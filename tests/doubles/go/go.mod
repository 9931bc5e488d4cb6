module zub_double_go

go 1.19
